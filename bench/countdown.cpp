// The coming-next countdown: CPU used by an armed countdown that never goes on air (five ticks
// a second, each reading the host's playback status), and the delay between the playback
// position crossing the window's start and the first start request reaching the CG server.
// Prints figures; never fails.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/json/object.hpp>

#include "PluginKit.h"
#include "cg3-emulator/CG3Emulator.h"
#include "platform/ConsoleLog.h"
#include "plugin/VerantoCG3DidiPlugin.h"
#include "support/Eventually.h"
#include "support/FakeDidiHost.h"
#include "support/PluginWithEmulator.h"

namespace {

using Clock = std::chrono::steady_clock;

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& tv) { return tv.tv_sec + tv.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// A host playing a clip of 100 s that started at `clipStart`, in real time.
class ClipHost : public FakeDidiHost {
 public:
  bool respondsToDidiPlaybackStatusDictionary() const override { return true; }
  std::optional<boost::json::object> didiPlaybackStatusDictionary() override {
    std::lock_guard lock(mutex_);
    const double p = std::chrono::duration<double>(Clock::now() - clipStart_).count();
    return boost::json::object{{"position", p}, {"remaining", 100.0 - p}};
  }
  void startClip(Clock::time_point at) {
    std::lock_guard lock(mutex_);
    clipStart_ = at;
  }

 private:
  std::mutex mutex_;
  Clock::time_point clipStart_ = Clock::now();
};

bool hasPlay(const didi::emulator::CG3Emulator& emulator) {
  for (const auto& r : emulator.requestLog()) {
    if (r.path == "projects/lower-third/play") return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  const double cpuRunSeconds = argc > 1 ? std::max(1.0, std::atof(argv[1])) : 10.0;
  didi::setConsoleLogToStderr(false);

  // ---- CPU of an armed countdown -------------------------------------------------------
  {
    auto host = std::make_shared<ClipHost>();
    auto plugin = VerantoCG3DidiPlugin::create(std::nullopt);
    plugin->setDelegate(host);
    const auto wait = std::chrono::duration<double>(cpuRunSeconds);
    double c0 = cpuSeconds();
    std::this_thread::sleep_for(wait);
    const double idle = cpuSeconds() - c0;
    plugin->setValue("#1000#10#", "CG3ComingNext");  // armed, window far away: never on air
    c0 = cpuSeconds();
    std::this_thread::sleep_for(wait);
    const double armed = cpuSeconds() - c0;
    plugin->comingNextCountdown().stopComingNextTimer();
    const double perMinute = (armed - idle) * 60.0 / cpuRunSeconds;
    std::printf(
        "countdown: CPU of an armed countdown, measured over %.0f s and extrapolated to "
        "60 s of ticks\n",
        cpuRunSeconds);
    std::printf(
        "  process CPU idle %.4f s, armed %.4f s over %.0f s -> %.2f ms CPU per minute "
        "(%.4f%% of one core)\n",
        idle, armed, cpuRunSeconds, perMinute * 1000.0, 100.0 * perMinute / 60.0);
  }

  // ---- delay from P crossing S to the start request -------------------------------------
  PluginWithEmulator kit;
  auto host = std::make_shared<ClipHost>();
  if (!setUpPluginKit(kit, "countdown", host, PluginKitConnect::AndWaitForTable)) return 0;
  auto& emulator = *kit.emulator;
  auto& plugin = kit.plugin;
  const auto& controller = *plugin->cgController();
  constexpr int kTrials = 8;
  std::vector<double> delays;
  for (int trial = 0; trial < kTrials; ++trial) {
    emulator.setProjectStatus("lower-third", "Stopped");
    eventually([&] { return controller.isProjectWithNameStopped("Lower_Third"); },
               std::chrono::seconds(5));
    emulator.clearRequestLog();
    // The clip starts now; the window opens at S = 1.5 s + a different offset each trial, so
    // the crossing falls at different phases of the 0.2 s tick.
    const double start = 1.5 + 0.025 * trial;
    const auto clipStart = Clock::now();
    host->startClip(clipStart);
    plugin->setValue("#" + std::to_string(start) + "#10#Lower_Third Name Coming up#",
                     "CG3ComingNext");
    const auto crossing = clipStart + std::chrono::duration_cast<Clock::duration>(
                                          std::chrono::duration<double>(start));
    while (!hasPlay(emulator) && Clock::now() < crossing + std::chrono::seconds(5)) {
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    const auto seen = Clock::now();
    if (hasPlay(emulator)) {
      delays.push_back(std::chrono::duration<double, std::milli>(seen - crossing).count());
    }
    plugin->comingNextCountdown().stopComingNextTimer();
  }
  std::sort(delays.begin(), delays.end());
  if (delays.empty()) {
    std::printf("countdown: no start request seen\n");
    return 0;
  }
  std::printf(
      "countdown: delay from the position crossing the window start to the start request "
      "(%zu trials; ticks every 200 ms, request seen by polling every 0.5 ms)\n",
      delays.size());
  std::printf("  min %.1f ms  median %.1f ms  max %.1f ms\n", delays.front(),
              delays[delays.size() / 2], delays.back());
  std::printf("@ countdown_start_ms %.2f\n", delays[delays.size() / 2]);  // for scripts/bench
  plugin.reset();
  return 0;
}
