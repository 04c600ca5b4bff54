// A project write through the plug-in ("On" to a project attribute: the plug-in's dispatch,
// the controller's lookups and its synchronous GET) against a raw libcurl GET of the same
// command, in the same run, against the emulator on 127.0.0.1. Median and p99 over 1,000
// writes each, and their ratio. Prints figures; never fails.
//
// Both are timed under the same conditions: before every request, of either kind, the project
// is put back to "Stopped" and the plug-in has heard of it, so every request really starts the
// project and the server pushes the same "Playing" report while the request is answered. The
// two kinds alternate (and alternate which goes first), so a drift of the machine's load during
// the run reaches both alike.
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <boost/json/object.hpp>

#include "PluginKit.h"
#include "platform/ConsoleLog.h"
#include "plugin/VerantoCG3DidiPlugin.h"
#include "support/Eventually.h"
#include "support/PluginWithEmulator.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kWrites = 1000;

struct Figures {
  double medianMs;
  double p90Ms;
  double p99Ms;
  double maxMs;
};

Figures figures(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms[ms.size() * 90 / 100],
          ms[std::min(ms.size() - 1, ms.size() * 99 / 100)], ms.back()};
}

std::size_t discard(char*, std::size_t size, std::size_t n, void*) {
  return size * n;
}

}  // namespace

int main() {
  didi::setConsoleLogToStderr(false);
  PluginWithEmulator kit;
  if (!setUpPluginKit(kit, "plugin_write", nullptr, PluginKitConnect::AndWaitForTable)) return 0;
  auto& emulator = *kit.emulator;
  auto& plugin = kit.plugin;
  const auto& controller = *plugin->cgController();

  // The raw request: one reused libcurl handle (the plug-in's client reuses connections too).
  CURL* curl = curl_easy_init();
  const std::string url = "http://127.0.0.1:" + std::to_string(emulator.port()) +
                          "/projects/lower-third/play?password=5807";
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);

  // Untimed: the project back to "Stopped", and the plug-in told, before each timed request.
  const auto resetToStopped = [&] {
    emulator.setProjectStatus("lower-third", "Stopped");
    return eventually([&] { return controller.isProjectWithNameStopped("Lower_Third"); },
                      std::chrono::seconds(5));
  };
  // The server's "Playing" report must arrive before the next reset, or it would overtake it.
  const auto awaitPlaying = [&] {
    return eventually([&] { return controller.isProjectWithNamePlaying("Lower_Third"); },
                      std::chrono::seconds(5));
  };
  const auto timePluginWrite = [&] {
    const auto t0 = Clock::now();
    plugin->setValue("On", "CG3Project Lower_Third");
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  };
  const auto timeRawGet = [&] {
    const auto t0 = Clock::now();
    curl_easy_perform(curl);
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  };

  std::vector<double> pluginMs;
  std::vector<double> rawMs;
  bool stalled = false;
  for (int i = 0; i < kWrites && !stalled; ++i) {
    for (int turn = 0; turn < 2; ++turn) {
      const bool pluginTurn = (turn == 0) == (i % 2 == 0);
      if (!resetToStopped()) {
        std::printf("plugin_write: the plug-in did not learn the stopped status\n");
        stalled = true;
        break;
      }
      if (pluginTurn) {
        pluginMs.push_back(timePluginWrite());
      } else {
        rawMs.push_back(timeRawGet());
      }
      awaitPlaying();
    }
  }
  curl_easy_cleanup(curl);

  if (pluginMs.empty() || rawMs.empty()) return 0;
  const auto p = figures(pluginMs);
  const auto r = figures(rawMs);
  std::printf(
      "plugin_write: %zu writes of \"On\" to a project attribute, %zu raw GETs interleaved, "
      "each from \"Stopped\" with its report awaited, emulator on 127.0.0.1\n",
      pluginMs.size(), rawMs.size());
  std::printf("  through the plug-in : median %.3f ms  p90 %.3f ms  p99 %.3f ms  max %.3f ms\n",
              p.medianMs, p.p90Ms, p.p99Ms, p.maxMs);
  std::printf("  raw libcurl GET     : median %.3f ms  p90 %.3f ms  p99 %.3f ms  max %.3f ms\n",
              r.medianMs, r.p90Ms, r.p99Ms, r.maxMs);
  std::printf("  ratio (median)      : %.2fx   ratio (p99): %.2fx\n", p.medianMs / r.medianMs,
              p.p99Ms / r.p99Ms);
  // For scripts/bench.
  std::printf("@ write_median_ms %.4f %.4f\n", p.medianMs, r.medianMs);
  std::printf("@ write_p99_ms %.4f %.4f\n", p.p99Ms, r.p99Ms);
  plugin.reset();
  return 0;
}
