#include "LocalEmulator.h"

#include <algorithm>
#include <utility>

std::unique_ptr<didi::emulator::CG3Emulator> startLocalEmulator(boost::json::value fixture,
                                                                didi::Error* error) {
  didi::emulator::CG3Emulator::Options options;
  options.fixture = std::move(fixture);
  auto emulator = std::make_unique<didi::emulator::CG3Emulator>(std::move(options));
  if (!emulator->start(error)) return nullptr;
  return emulator;
}

int countRequests(const didi::emulator::CG3Emulator& emulator, const std::string& method,
                  const std::string& path) {
  const auto log = emulator.requestLog();
  return static_cast<int>(
      std::count_if(log.begin(), log.end(), [&](const didi::emulator::RequestRecord& r) {
        return r.method == method && r.path == path;
      }));
}
