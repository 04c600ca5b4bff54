#include "DemoEmulator.h"

#include <utility>

#include "cg3-emulator/CG3Emulator.h"

DemoEmulator::DemoEmulator() = default;

DemoEmulator::~DemoEmulator() {
  stop();
}

bool DemoEmulator::start(std::string* error) {
  didi::emulator::CG3Emulator::Options options;
  options.port = 0;
  options.fixture = didi::emulator::CG3Emulator::defaultFixture();
  auto emulator = std::make_unique<didi::emulator::CG3Emulator>(std::move(options));
  didi::Error startError;
  if (!emulator->start(&startError)) {
    if (error) *error = startError.localizedDescription;
    return false;
  }
  emulator_ = std::move(emulator);
  return true;
}

void DemoEmulator::stop() {
  if (emulator_) emulator_->stop();
}

std::uint16_t DemoEmulator::port() const {
  return emulator_ ? emulator_->port() : 0;
}

boost::json::object DemoEmulator::settings() const {
  return {{"cgServerIPAddress", "127.0.0.1"},
          {"cgServerPort", port()},
          {"cgServerPassword", didi::emulator::EmulatorOptions{}.password}};
}
