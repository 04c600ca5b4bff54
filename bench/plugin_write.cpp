// A project write through the plug-in ("On" to a project attribute: the plug-in's dispatch,
// the controller's lookups and its synchronous GET) against a raw libcurl GET of the same
// command, in the same run, against the emulator on 127.0.0.1. Median and p99 over 1,000
// writes each, and their ratio. Prints figures; never fails.
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <boost/json/object.hpp>

#include "cg3-emulator/CG3Emulator.h"
#include "host/VerantoDidiPluginProtocol_Delegate.h"
#include "platform/ConsoleLog.h"
#include "plugin/VerantoCG3DidiPlugin.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kWrites = 1000;

class QuietHost : public VerantoDidiPluginProtocol_Delegate {
 public:
  void writeErrorStringToTechnicalLog(const std::string& line, std::int32_t, bool) override {
    std::fprintf(stderr, "log: %s\n", line.c_str());
  }
  void attributesChangedForPluginName(const std::string&) override {}
  void attributeNamedChangedValue(const std::string&, const std::string&, const std::string&) override {}
};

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

std::size_t discard(char*, std::size_t size, std::size_t n, void*) { return size * n; }

}  // namespace

int main() {
  didi::setConsoleLogToStderr(false);
  didi::emulator::CG3Emulator::Options options;
  options.fixture = didi::emulator::CG3Emulator::defaultFixture();
  didi::emulator::CG3Emulator emulator(std::move(options));
  if (!emulator.start()) {
    std::printf("plugin_write: the emulator did not start\n");
    return 0;
  }
  auto host = std::make_shared<QuietHost>();
  auto plugin = VerantoCG3DidiPlugin::create(std::nullopt);
  plugin->setDelegate(host);
  plugin->setDefaultSettings(boost::json::object{{"cgServerIPAddress", "127.0.0.1"},
                                                 {"cgServerPort", emulator.port()},
                                                 {"cgServerPassword", "5807"}});
  const auto& controller = *plugin->cgController();
  if (!didi::emulator::CG3Emulator::waitUntil(
          [&] { return controller.projectWithName("Lower_Third") && controller.isConnected(); },
          std::chrono::seconds(10))) {
    std::printf("plugin_write: the plug-in did not connect\n");
    return 0;
  }

  // Through the plug-in. Between writes (not timed) the project is put back to "Stopped" on
  // the server and the plug-in waits to learn it, so that every "On" sends its command.
  std::vector<double> pluginMs;
  for (int i = 0; i < kWrites; ++i) {
    emulator.setProjectStatus("lower-third", "Stopped");
    if (!didi::emulator::CG3Emulator::waitUntil(
            [&] { return controller.isProjectWithNameStopped("Lower_Third"); },
            std::chrono::seconds(5))) {
      std::printf("plugin_write: the plug-in did not learn the stopped status; %zu writes timed\n",
                  pluginMs.size());
      break;
    }
    const auto t0 = Clock::now();
    plugin->setValue("On", "CG3Project Lower_Third");
    pluginMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    // The server's "Playing" report must arrive before the next reset, or it would overtake it.
    didi::emulator::CG3Emulator::waitUntil([&] { return controller.isProjectWithNamePlaying("Lower_Third"); },
                                   std::chrono::seconds(5));
  }

  // The raw request: one reused libcurl handle (the plug-in's client reuses connections too).
  std::vector<double> rawMs;
  CURL* curl = curl_easy_init();
  const std::string url = "http://127.0.0.1:" + std::to_string(emulator.port()) +
                          "/projects/lower-third/play?password=5807";
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
  for (int i = 0; i < kWrites; ++i) {
    const auto t0 = Clock::now();
    curl_easy_perform(curl);
    rawMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  curl_easy_cleanup(curl);

  if (pluginMs.empty()) return 0;
  const auto p = figures(pluginMs);
  const auto r = figures(rawMs);
  std::printf("plugin_write: %zu writes of \"On\" to a project attribute (%zu raw GETs), emulator "
              "on 127.0.0.1\n", pluginMs.size(), rawMs.size());
  std::printf("  through the plug-in : median %.3f ms  p90 %.3f ms  p99 %.3f ms  max %.3f ms\n",
              p.medianMs, p.p90Ms, p.p99Ms, p.maxMs);
  std::printf("  raw libcurl GET     : median %.3f ms  p90 %.3f ms  p99 %.3f ms  max %.3f ms\n",
              r.medianMs, r.p90Ms, r.p99Ms, r.maxMs);
  std::printf("  ratio (median)      : %.2fx   ratio (p99): %.2fx\n", p.medianMs / r.medianMs,
              p.p99Ms / r.p99Ms);
  plugin.reset();
  return 0;
}
