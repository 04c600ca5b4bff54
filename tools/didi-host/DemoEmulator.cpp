/*
 * Runs one or two CG server emulators inside this process, each on a port the OS assigns and
 * loaded with the default fixture, and turns their ports into the settings object that points the
 * plug-in at them. start creates the main emulator and, when asked, the backup. control stops,
 * starts or restarts whichever one is named. settings reads the current ports, so it means
 * something only after start succeeded. The destructor stops both.
 */
#include "DemoEmulator.h"

#include <utility>

#include "cg3-emulator/CG3Emulator.h"

DemoEmulator::DemoEmulator() = default;

DemoEmulator::~DemoEmulator() {
  // Each emulator is stopped only if it exists, so destroying an object whose start was never
  // called or failed does nothing more.
  stop();
}

namespace {

std::unique_ptr<didi::emulator::CG3Emulator> startEmulator(std::string* error) {
  didi::emulator::CG3Emulator::Options options;
  // Port 0 lets the OS choose a free port; port() later reports the one actually bound.
  options.port = 0;
  options.fixture = didi::emulator::CG3Emulator::defaultFixture();
  auto emulator = std::make_unique<didi::emulator::CG3Emulator>(std::move(options));
  didi::Error startError;
  // On failure the emulator is dropped with its unique_ptr, and only the error's text reaches the
  // caller.
  if (!emulator->start(&startError)) {
    if (error) *error = startError.localizedDescription;
    return nullptr;
  }
  return emulator;
}

}  // namespace

bool DemoEmulator::start(std::string* error, bool withBackup) {
  emulator_ = startEmulator(error);
  if (!emulator_) return false;
  if (withBackup) {
    // If the main emulator started but the backup did not, start returns false with emulator_
    // still set; stop and the destructor still reach it.
    backup_ = startEmulator(error);
    if (!backup_) return false;
  }
  return true;
}

void DemoEmulator::stop() {
  if (emulator_) emulator_->stop();
  if (backup_) backup_->stop();
}

std::string DemoEmulator::control(const std::string& which, const std::string& action) {
  // Any other name, or "backup" when no backup was started, gives nullptr and the usage line
  // below.
  auto* emulator = which == "main" ? emulator_.get() : which == "backup" ? backup_.get() : nullptr;
  if (!emulator) return "no " + which + " emulator (try main or backup, with --demo --backup)";
  if (action == "stop") {
    emulator->stop();
    return "the " + which + " emulator is stopped";
  }
  if (action == "start") {
    // "start" on a running emulator leaves it alone and only says so.
    if (emulator->isRunning()) return "the " + which + " emulator is running";
    didi::Error error;
    if (!emulator->restart(&error)) {
      return "the " + which + " emulator did not restart: " + error.localizedDescription;
    }
    return "the " + which +
           " emulator is listening again on 127.0.0.1:" + std::to_string(emulator->port());
  }
  if (action == "restart") {
    // As a CG server that crashed and came back: the show as stored, every project stopped.
    didi::Error error;
    // Unlike restart, this reloads the default fixture, so state changed since start is replaced
    // by the stored show.
    if (!emulator->restartWithShow(didi::emulator::CG3Emulator::defaultFixture(), &error)) {
      return "the " + which + " emulator did not restart: " + error.localizedDescription;
    }
    return "the " + which + " emulator restarted with its show as stored, on 127.0.0.1:" +
           std::to_string(emulator->port());
  }
  return "emulator " + which + ": stop, start or restart";
}

std::uint16_t DemoEmulator::port() const {
  // 0 when there is no main emulator, that is, before start or after it failed.
  return emulator_ ? emulator_->port() : 0;
}

boost::json::object DemoEmulator::settings() const {
  const std::string password = didi::emulator::EmulatorOptions{}.password;
  boost::json::object settings{
      {"cgServerIPAddress", "127.0.0.1"}, {"cgServerPort", port()}, {"cgServerPassword", password}};
  // The three backup keys appear only when start was called with withBackup and the backup came
  // up.
  if (backup_) {
    settings["cgBackupServerIPAddress"] = "127.0.0.1";
    settings["cgBackupServerPort"] = backup_->port();
    settings["cgBackupServerPassword"] = password;
  }
  // The demo shows a restart on air (emulator main restart) put right.
  settings["cgRestoreAfterRestart"] = true;
  return settings;
}
