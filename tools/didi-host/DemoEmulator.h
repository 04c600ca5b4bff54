#pragma once
// didi-host --demo: the CG server emulator in-process, on 127.0.0.1 at a port the OS picks,
// with the default fixture, and the settings that point the plug-in at it; with --backup a
// second one as the backup CG server, and a way to stop and restart either (to watch a
// failover). Part of the executable only, so that the host's libraries (the window's included)
// do not link the emulator.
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

  // False, with *error, when it (or, with `withBackup`, either of the two) did not start.
  bool start(std::string* error, bool withBackup = false);
  void stop();
  std::uint16_t port() const;
  // cgServerIPAddress, cgServerPort and cgServerPassword of the running emulator, and the
  // backup's three keys when there is one.
  boost::json::object settings() const;
  // "main" or "backup", "stop" or "start": what happened, as a line for a person.
  std::string control(const std::string& which, const std::string& action);

 private:
  std::unique_ptr<didi::emulator::CG3Emulator> emulator_;
  std::unique_ptr<didi::emulator::CG3Emulator> backup_;
};
