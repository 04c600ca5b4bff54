// Text reports at scale: the plug-in mirrors 1,000 published projects x 10 text fields from
// the emulator; the server then changes one field's text and announces it on that project's
// channel. Measured: the delay from the change until the host is told of that attribute
// (attributeNamed:changedValue:), one report at a time, and the reports per second the
// plug-in passes on in a burst. For comparison, in the same run, the cost of one full rebuild
// of the table at that size with the host told (what every text report cost before it was
// applied in place). Prints figures; never fails.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/json/object.hpp>

#include "PluginKit.h"
#include "ShowFixture.h"
#include "platform/ConsoleLog.h"
#include "plugin/VerantoCG3DidiPlugin.h"
#include "support/Eventually.h"
#include "support/FakeDidiHost.h"
#include "support/LocalEmulator.h"
#include "support/PluginWithEmulator.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kProjects = 1000;
constexpr int kItems = 10;
constexpr int kSingleReports = 300;
constexpr int kBurst = 3000;

// Keeps only the latest value of each attribute and when it came (no growing log).
class TimingHost : public FakeDidiHost {
 public:
  void attributeNamedChangedValue(const std::string& name, const std::string& value,
                                  const std::string&) override {
    const auto now = Clock::now();
    std::lock_guard lock(mutex_);
    latest_[name] = {value, now};
    ++told_;
    changed_.notify_all();
  }
  // Waits (bounded) until `name` has been told `value`; when it was told, or none.
  std::optional<Clock::time_point> waitFor(const std::string& name, const std::string& value) {
    std::unique_lock lock(mutex_);
    std::optional<Clock::time_point> when;
    changed_.wait_for(lock, std::chrono::seconds(10), [&] {
      const auto it = latest_.find(name);
      if (it == latest_.end() || it->second.first != value) return false;
      when = it->second.second;
      return true;
    });
    return when;
  }
  bool waitForCount(long count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return told_ >= count; });
  }
  long told() {
    std::lock_guard lock(mutex_);
    return told_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, std::pair<std::string, Clock::time_point>> latest_;
  long told_ = 0;
};

std::string attributeName(int project, int item) {
  return "CG3Text Project_" + std::to_string(project) + " Field_" + std::to_string(item);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  didi::setConsoleLogToStderr(false);
  PluginWithEmulator kit(showFixture(kProjects, kItems));
  auto host = std::make_shared<TimingHost>();
  if (!setUpPluginKit(kit, "text_reports", host, PluginKitConnect::No)) return 0;
  auto& emulator = *kit.emulator;
  auto& plugin = kit.plugin;
  plugin->setDefaultSettings(kit.serverSettings());
  const std::size_t attributes = static_cast<std::size_t>(kProjects) * (kItems + 1) + 1;
  if (!eventually(
          [&] {
            return emulator.openWebSocketCount() == kProjects + 1 &&
                   plugin->attributeNames().size() == attributes;
          },
          std::chrono::seconds(120))) {
    std::printf("text_reports: the plug-in did not mirror the show\n");
    return 0;
  }
  // Let the openings' refreshes settle: a last project's refresh after its socket opened.
  eventually([&] { return countRequests(emulator, "GET", "projects/p999") >= 1; },
             std::chrono::seconds(30));

  // One report at a time: the server changes a text and announces it; the host is told.
  std::vector<double> delaysMs;
  for (int n = 0; n < kSingleReports; ++n) {
    const int project = (n * 37) % kProjects;
    const int item = n % kItems;
    const std::string text = "single " + std::to_string(n);
    const auto t0 = Clock::now();
    emulator.changeItem("p" + std::to_string(project), "i" + std::to_string(item),
                        boost::json::object{{"text", text}});
    if (const auto told = host->waitFor(attributeName(project, item), text)) {
      delaysMs.push_back(std::chrono::duration<double, std::milli>(*told - t0).count());
    }
  }

  // A burst: every report announced at once, spread over the projects' channels.
  const long toldBefore = host->told();
  const auto burstStart = Clock::now();
  for (int n = 0; n < kBurst; ++n) {
    emulator.changeItem("p" + std::to_string(n % kProjects),
                        "i" + std::to_string((n / kProjects) % kItems),
                        boost::json::object{{"text", "burst " + std::to_string(n)}});
  }
  const bool allTold = host->waitForCount(toldBefore + kBurst);
  const double burstSeconds = std::chrono::duration<double>(Clock::now() - burstStart).count();
  const long burstTold = host->told() - toldBefore;

  // What a report cost when it rebuilt the whole table: one rebuild with the host told.
  std::vector<double> rebuildMs;
  for (int r = 0; r < 7; ++r) {
    const auto t0 = Clock::now();
    plugin->updateAttributes();
    rebuildMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }

  if (delaysMs.empty()) {
    std::printf("text_reports: no report reached the host\n");
    return 0;
  }
  std::sort(delaysMs.begin(), delaysMs.end());
  std::printf(
      "text_reports: %d projects x %d text fields (%zu attributes), emulator on 127.0.0.1\n",
      kProjects, kItems, attributes);
  std::printf(
      "  server change to host told, one at a time (%zu): median %.3f ms  p90 %.3f ms  "
      "max %.3f ms\n",
      delaysMs.size(), delaysMs[delaysMs.size() / 2], delaysMs[delaysMs.size() * 9 / 10],
      delaysMs.back());
  std::printf("  burst of %d reports: %ld told in %.3f s -> %.0f reports/s%s\n", kBurst, burstTold,
              burstSeconds, static_cast<double>(burstTold) / burstSeconds,
              allTold ? "" : " (incomplete)");
  std::printf("  one full rebuild with the host told, at this size: median %.3f ms\n",
              median(rebuildMs));
  // For scripts/bench.
  std::printf("@ text_report_ms %.4f %.4f\n", delaysMs[delaysMs.size() / 2], median(rebuildMs));
  std::printf("@ text_reports_per_s %.0f\n", static_cast<double>(burstTold) / burstSeconds);
  plugin.reset();
  return 0;
}
