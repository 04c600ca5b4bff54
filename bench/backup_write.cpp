// A host write with a backup CG server configured, against the same write without one, under
// the same conditions: three plug-ins against one main emulator on 127.0.0.1, one alone, one
// paired with a backup emulator, one paired with a backup that never answers a command (a
// black hole: its requests hang until the idle timeout). "On" to a project attribute, median
// and p99 over 1,000 writes each. Prints figures; never fails.
//
// Every write starts from the same state: before each one, of any of the three, the project is
// put back to "Stopped" on the main server and every plug-in has heard of it, and the writer's
// own "Playing" report is awaited after it. The three kinds take turns (in rotating order), so
// a drift of the machine's load reaches them alike.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <boost/json/object.hpp>

#include "cg3-emulator/CG3Emulator.h"
#include "platform/ConsoleLog.h"
#include "plugin/VerantoCG3DidiPlugin.h"
#include "support/Eventually.h"
#include "support/FakeDidiHost.h"
#include "support/LocalEmulator.h"
#include "support/PluginWithEmulator.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kWrites = 1000;

struct Figures {
  double medianMs;
  double p99Ms;
};

Figures figures(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 99 / 100)]};
}

}  // namespace

int main() {
  didi::setConsoleLogToStderr(false);
  PluginWithEmulator kit;  // the main emulator, and the plug-in without a backup
  auto backup = startLocalEmulator();
  auto blackHole = startLocalEmulator();
  if (!kit.emulatorStarted() || !backup || !blackHole) {
    std::printf("backup_write: the emulators did not start\n");
    return 0;
  }
  auto& mainServer = *kit.emulator;
  const auto pairSettings = [&](const didi::emulator::CG3Emulator& second) {
    auto settings = kit.serverSettings();
    settings["cgBackupServerIPAddress"] = "127.0.0.1";
    settings["cgBackupServerPort"] = second.port();
    settings["cgBackupServerPassword"] = "5807";
    return settings;
  };
  // [0] alone, [1] with a backup, [2] with a black-holed backup.
  std::array<std::shared_ptr<VerantoCG3DidiPlugin>, 3> plugins;
  std::array<std::shared_ptr<FakeDidiHost>, 3> hosts;
  const std::array<boost::json::object, 3> settings{kit.serverSettings(), pairSettings(*backup),
                                                    pairSettings(*blackHole)};
  for (std::size_t i = 0; i < plugins.size(); ++i) {
    hosts[i] = std::make_shared<FakeDidiHost>();
    plugins[i] = VerantoCG3DidiPlugin::create(std::nullopt);
    plugins[i]->setDelegate(hosts[i]);
    plugins[i]->setDefaultSettings(settings[i]);
  }
  const auto ready = [&](const VerantoCG3DidiPlugin& plugin) {
    const auto pair = plugin.backupServer();
    return plugin.cgController()->isConnected() &&
           plugin.cgController()->projectWithName("Lower_Third") &&
           (!pair || (pair->controller()->isConnected() &&
                      pair->controller()->projectWithName("Lower_Third")));
  };
  if (!eventually(
          [&] {
            return std::all_of(plugins.begin(), plugins.end(), [&](auto& p) { return ready(*p); });
          },
          std::chrono::seconds(20))) {
    std::printf("backup_write: the plug-ins did not connect\n");
    return 0;
  }
  // From now on the black hole takes the commands and never answers them.
  blackHole->setReplyMode(didi::emulator::ReplyMode::BlackHole, "projects/lower-third/play");

  const auto resetToStopped = [&] {
    mainServer.setProjectStatus("lower-third", "Stopped");
    return eventually(
        [&] {
          return std::all_of(plugins.begin(), plugins.end(), [](auto& p) {
            return p->cgController()->isProjectWithNameStopped("Lower_Third");
          });
        },
        std::chrono::seconds(5));
  };
  std::array<std::vector<double>, 3> ms;
  bool stalled = false;
  for (int i = 0; i < kWrites && !stalled; ++i) {
    for (std::size_t turn = 0; turn < plugins.size(); ++turn) {
      const std::size_t kind = (turn + static_cast<std::size_t>(i)) % plugins.size();
      if (!resetToStopped()) {
        std::printf("backup_write: the plug-ins did not learn the stopped status\n");
        stalled = true;
        break;
      }
      const auto t0 = Clock::now();
      plugins[kind]->setValue("On", "CG3Project Lower_Third");
      ms[kind].push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      (void)eventually(
          [&] { return plugins[kind]->cgController()->isProjectWithNamePlaying("Lower_Third"); },
          std::chrono::seconds(5));
    }
  }
  if (ms[0].empty() || ms[1].empty() || ms[2].empty()) return 0;
  const auto alone = figures(ms[0]);
  const auto paired = figures(ms[1]);
  const auto holed = figures(ms[2]);
  std::printf(
      "backup_write: %zu writes of \"On\" each, alone / with a backup / with a black-holed "
      "backup, taking turns, each from \"Stopped\", emulators on 127.0.0.1\n",
      ms[0].size());
  std::printf("  without a backup        : median %.3f ms  p99 %.3f ms\n", alone.medianMs,
              alone.p99Ms);
  std::printf("  with a backup           : median %.3f ms  p99 %.3f ms  (%.2fx, %.2fx)\n",
              paired.medianMs, paired.p99Ms, paired.medianMs / alone.medianMs,
              paired.p99Ms / alone.p99Ms);
  std::printf("  with a black-holed one  : median %.3f ms  p99 %.3f ms  (%.2fx, %.2fx)\n",
              holed.medianMs, holed.p99Ms, holed.medianMs / alone.medianMs,
              holed.p99Ms / alone.p99Ms);
  // For scripts/bench.
  std::printf("@ backup_write_median_ms %.4f %.4f\n", paired.medianMs, alone.medianMs);
  std::printf("@ backup_blackholed_p99_ms %.4f %.4f\n", holed.p99Ms, alone.p99Ms);
  // The black hole's hanging requests are not waited for: the process ends with them.
  std::fflush(stdout);
  std::_Exit(0);
}
