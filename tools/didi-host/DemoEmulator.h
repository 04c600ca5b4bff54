#pragma once
// didi-host --demo: the CG server emulator in-process, on 127.0.0.1 at a port the OS picks,
// with the default fixture, and the settings that point the plug-in at it. Part of the
// executable only, so that the host's libraries (the window's included) do not link the
// emulator.
#include <cstdint>
#include <memory>
#include <string>

#include <boost/json/object.hpp>

namespace didi::emulator {
class CG3Emulator;
}

class DemoEmulator {
 public:
  DemoEmulator();
  ~DemoEmulator();  // stops
  DemoEmulator(const DemoEmulator&) = delete;
  DemoEmulator& operator=(const DemoEmulator&) = delete;

  // False, with *error, when it did not start.
  bool start(std::string* error);
  void stop();
  std::uint16_t port() const;
  // cgServerIPAddress, cgServerPort and cgServerPassword of the running emulator.
  boost::json::object settings() const;

 private:
  std::unique_ptr<didi::emulator::CG3Emulator> emulator_;
};
