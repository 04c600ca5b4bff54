// The host's thread against a black-holed CG server (the emulator reads every request and
// WebSocket upgrade and never answers): how long the host's own thread spends inside start,
// stop, setDefaultSettings, a "CG3ComingNext" write and attributeNames. None of them may wait
// for the network; all of it is queued to the plug-in's own threads. 200 rounds of the five
// calls; median, p99 and max per call and over all. Prints figures; never fails.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "PluginKit.h"
#include "platform/ConsoleLog.h"
#include "plugin/VerantoCG3DidiPlugin.h"
#include "support/PluginWithEmulator.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRounds = 200;

struct Stats {
  double median;
  double p99;
  double max;
};

Stats stats(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 99 / 100)], ms.back()};
}

}  // namespace

int main() {
  didi::setConsoleLogToStderr(false);
  PluginWithEmulator kit;
  if (!setUpPluginKit(kit, "host_thread", nullptr, PluginKitConnect::No)) return 0;
  kit.emulator->setReplyMode(didi::emulator::ReplyMode::BlackHole);
  auto& plugin = kit.plugin;
  const auto settings = kit.serverSettings();

  struct Call {
    const char* name;
    std::function<void()> run;
    std::vector<double> ms;
  };
  std::vector<Call> calls = {
      {"setDefaultSettings", [&] { plugin->setDefaultSettings(settings); }, {}},
      {"start", [&] { plugin->startAndSetCurrentValuesToDefaults(true); }, {}},
      {"CG3ComingNext write",
       [&] { plugin->setValue("#5#10#Lower_Third Name Coming up#", "CG3ComingNext"); },
       {}},
      {"attributeNames", [&] { (void)plugin->attributeNames(); }, {}},
      {"stop", [&] { plugin->stop(); }, {}},
  };
  std::vector<double> all;
  for (int round = 0; round < kRounds; ++round) {
    for (auto& call : calls) {
      const auto t0 = Clock::now();
      call.run();
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      call.ms.push_back(ms);
      all.push_back(ms);
    }
  }
  std::printf("host_thread: time on the host's thread with a black-holed server, %d rounds\n",
              kRounds);
  for (const auto& call : calls) {
    const auto s = stats(call.ms);
    std::printf("  %-20s median %.4f ms  p99 %.4f ms  max %.3f ms\n", call.name, s.median, s.p99,
                s.max);
  }
  const auto s = stats(all);
  std::printf("  %-20s median %.4f ms  p99 %.4f ms  max %.3f ms\n", "all", s.median, s.p99, s.max);
  std::printf("@ host_thread_p99_ms %.4f\n", s.p99);  // for scripts/bench
  // Teardown with the server still black-holed: the plug-in's threads give up on their own.
  plugin.reset();
  return 0;
}
