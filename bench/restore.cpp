// Restore after a restart at show scale: 1,000 published projects of 10 text fields, every
// project written "On" and every field a text of its own; the server then restarts with its
// show as stored (everything stopped, every text as stored). Measured: the time from the
// restarted server's project list being loaded to the restore's line, which is written once its
// last request has been answered. Baseline, under the same conditions (the same restart, the
// same 11,000 requests in the same order): the host sending them itself, one write after the
// other, from the moment the list is loaded. Prints figures; never fails.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "PluginKit.h"
#include "ShowFixture.h"
#include "client/RESTCGController.h"
#include "platform/ConsoleLog.h"
#include "platform/Observable.h"
#include "plugin/VerantoCG3DidiPlugin.h"
#include "support/Eventually.h"
#include "support/FakeDidiHost.h"
#include "support/LocalEmulator.h"
#include "support/PluginWithEmulator.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kProjects = 1000;
constexpr int kItems = 10;

// Notes when the restore's line arrives.
class RestoreTimingHost : public FakeDidiHost {
 public:
  void writeErrorStringToTechnicalLog(const std::string& line, std::int32_t level,
                                      bool notify) override {
    if (line.find("back after a restart") != std::string::npos) {
      std::lock_guard lock(mutex_);
      restored_ = Clock::now();
      restoreLine_ = line.substr(0, 120);
    }
    FakeDidiHost::writeErrorStringToTechnicalLog(line, level, notify);
  }
  std::optional<Clock::time_point> restored() const {
    std::lock_guard lock(mutex_);
    return restored_;
  }
  std::string restoreLine() const {
    std::lock_guard lock(mutex_);
    return restoreLine_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<Clock::time_point> restored_;
  std::string restoreLine_;
};

std::string projectName(int p) {
  return "Project_" + std::to_string(p);
}

}  // namespace

int main() {
  didi::setConsoleLogToStderr(false);
  const auto show = showFixture(kProjects, kItems);
  PluginWithEmulator kit(show);
  auto host = std::make_shared<RestoreTimingHost>();
  if (!setUpPluginKit(kit, "restore", host, PluginKitConnect::No)) return 0;
  auto& emulator = *kit.emulator;
  emulator.setRequestLogCapacity(50000);
  auto& plugin = *kit.plugin;
  const auto controller = plugin.cgController();
  auto settings = kit.serverSettings();
  settings["cgRestoreAfterRestart"] = true;
  plugin.setDefaultSettings(settings);

  // When the project list of the connection after a restart has been loaded.
  std::mutex loadedMutex;
  std::optional<Clock::time_point> loaded;
  std::atomic<bool> watching{false};
  auto observation =
      controller->addObserver(RESTCGController::Key::projectListReloaded, [&](const didi::Change&) {
        if (!watching || !controller->isProjectListReloaded()) return;
        std::lock_guard lock(loadedMutex);
        if (!loaded) loaded = Clock::now();
      });
  const auto mirrored = [&] {
    return eventually(
        [&] {
          return emulator.openWebSocketCount() == kProjects + 1 &&
                 controller->isProjectListReloaded() &&
                 controller->projectWithName(projectName(kProjects - 1)) != nullptr;
        },
        std::chrono::seconds(120));
  };
  if (!mirrored()) {
    std::printf("restore: the plug-in did not mirror the show\n");
    return 0;
  }
  const auto writeEverything = [&] {
    for (int p = 0; p < kProjects; ++p) {
      plugin.setValue("On", "CG3Project " + projectName(p));
      for (int i = 0; i < kItems; ++i) {
        plugin.setValue("written " + std::to_string(p) + "/" + std::to_string(i),
                        "CG3Text " + projectName(p) + " Field_" + std::to_string(i));
      }
    }
  };
  const auto commandsSince = [&] {
    return emulator.countRequests([](const didi::emulator::RequestRecord& r) {
      return r.method == "PUT" || r.path.ends_with("/play");
    });
  };
  constexpr std::size_t kRequests = kProjects * (kItems + 1);
  writeEverything();
  if (commandsSince() < kRequests) {
    std::printf("restore: the writes did not all reach the server\n");
    return 0;
  }

  // The restore.
  emulator.clearRequestLog();
  watching = true;
  if (!emulator.restartWithShow(show)) {
    std::printf("restore: the emulator did not restart\n");
    return 0;
  }
  if (!eventually([&] { return host->restored().has_value(); }, std::chrono::seconds(300)) ||
      !mirrored()) {
    std::printf("restore: no restore line\n");
    return 0;
  }
  const auto restoredAt = *host->restored();
  std::optional<Clock::time_point> restoreLoaded;
  {
    std::lock_guard lock(loadedMutex);
    restoreLoaded = loaded;
    loaded.reset();
  }
  const std::size_t restoredRequests = commandsSince();
  if (!restoreLoaded) {
    std::printf("restore: the reload was not seen\n");
    return 0;
  }
  const double restoreS = std::chrono::duration<double>(restoredAt - *restoreLoaded).count();

  // The baseline: the same restart without the restore, and the host sending the same requests.
  plugin.setRestoresAfterRestart(false);
  emulator.clearRequestLog();
  if (!emulator.restartWithShow(show)) {
    std::printf("restore: the emulator did not restart\n");
    return 0;
  }
  if (!eventually(
          [&] {
            std::lock_guard lock(loadedMutex);
            return loaded.has_value();
          },
          std::chrono::seconds(120))) {
    std::printf("restore: the second reload was not seen\n");
    return 0;
  }
  std::optional<Clock::time_point> baselineLoaded;
  {
    std::lock_guard lock(loadedMutex);
    baselineLoaded = loaded;
  }
  // The host starts at once; its first writes may wait for the sockets' openings like the
  // restore's requests did.
  writeEverything();
  const auto baselineDone = Clock::now();
  const std::size_t baselineRequests = commandsSince();
  const double baselineS = std::chrono::duration<double>(baselineDone - *baselineLoaded).count();

  std::printf(
      "restore: %d projects x %d fields, every project written On and every field a text; the "
      "server restarted with its show as stored\n",
      kProjects, kItems);
  std::printf("  restore, list loaded -> restore line : %.3f s (%zu requests)\n", restoreS,
              restoredRequests);
  std::printf("  host sending the same, one by one    : %.3f s (%zu requests)\n", baselineS,
              baselineRequests);
  std::printf("  ratio %.2fx; line: %s\n", restoreS / baselineS, host->restoreLine().c_str());
  std::printf("@ restore_s %.4f %.4f\n", restoreS, baselineS);
  std::fflush(stdout);
  return 0;
}
