/*
 * Thin helpers over CG3Emulator: starting one from a fixture, restarting it, counting logged
 * requests, and rewriting a fixture's IDs. startLocalEmulator hands back an owned, started
 * emulator or null; the other helpers take one by reference.
 */
#include "LocalEmulator.h"

#include <algorithm>
#include <utility>

std::unique_ptr<didi::emulator::CG3Emulator> startLocalEmulator(boost::json::value fixture,
                                                                didi::Error* error) {
  didi::emulator::CG3Emulator::Options options;
  options.fixture = std::move(fixture);
  auto emulator = std::make_unique<didi::emulator::CG3Emulator>(std::move(options));
  // On failure the emulator is destroyed here, and start has filled error when one was given.
  if (!emulator->start(error)) return nullptr;
  return emulator;
}

bool restartAfresh(didi::emulator::CG3Emulator& emulator, const boost::json::value& fixture) {
  return emulator.restartWithShow(fixture);
}

int countRequests(const didi::emulator::CG3Emulator& emulator, const std::string& method,
                  const std::string& path) {
  // auto drops any reference, so the log is a local copy that is counted unlocked.
  const auto log = emulator.requestLog();
  return static_cast<int>(
      std::count_if(log.begin(), log.end(), [&](const didi::emulator::RequestRecord& r) {
        return r.method == method && r.path == path;
      }));
}

boost::json::value withUniqueIDPrefix(boost::json::value fixture, const std::string& prefix) {
  if (prefix.empty()) return fixture;
  if (auto* object = fixture.if_object()) {
    for (auto& [key, value] : *object) {
      // The recursion reaches every object and array. With prefix "b-",
      // {"uniqueID":"p1","items":[{"uniqueID":"i1"}]} becomes "b-p1" and "b-i1".
      if (key == "uniqueID" && value.is_string()) {
        value = prefix + std::string(value.get_string());
      } else {
        value = withUniqueIDPrefix(std::move(value), prefix);
      }
    }
  } else if (auto* array = fixture.if_array()) {
    for (auto& value : *array) value = withUniqueIDPrefix(std::move(value), prefix);
  }
  return fixture;
}
