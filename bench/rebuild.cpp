// Cost of the attribute table: one rebuild (the controller's name lists, one dictionary per
// attribute, the installation and the wait for the host on the main thread) and one
// attributeNames call (sorted afresh), with 100 to 1,000 published projects of 20 text fields
// each. Prints how both grow; never fails.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "host/VerantoDidiPluginProtocol_Delegate.h"
#include "model/CGProject.h"
#include "platform/ConsoleLog.h"
#include "plugin/VerantoCG3DidiPlugin.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kFields = 20;
// Odd, so the median is a single run: with 15 runs it is the sorted element at index 7.
constexpr int kRuns = 15;

// Every callback the plug-in makes to its host returns at once, so the timings hold the plug-in's
// own work and not the host's.
class QuietHost : public VerantoDidiPluginProtocol_Delegate {
 public:
  void writeErrorStringToTechnicalLog(const std::string&, std::int32_t, bool) override {}
  void attributesChangedForPluginName(const std::string&) override {}
  void attributeNamedChangedValue(const std::string&, const std::string&,
                                  const std::string&) override {}
};

// Needs a non-empty vector; measure always passes kRuns entries.
double medianMs(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Result {
  int projects;
  std::size_t attributes;
  double rebuildMs;
  double namesMs;
};

// A fresh plug-in for each size, so one size's table and projects never carry into the next.
Result measure(int projectCount) {
  // No sockets, no host name: the item refresh of each insertion fails at once without network.
  auto plugin = VerantoCG3DidiPlugin::create(
      std::nullopt,
      {.webSockets = [](const std::string&, std::int32_t, const std::string&, const std::string&) {
        return std::shared_ptr<OrbelClientWebSocket>();
      }});
  auto host = std::make_shared<QuietHost>();
  plugin->setDelegate(host);
  std::vector<std::shared_ptr<CGProject>> projects;
  std::vector<std::size_t> indexes;
  for (int i = 0; i < projectCount; ++i) {
    // Odd i is "Playing" and even i "Stopped", e.g. project 3 plays and project 4 is stopped, so
    // both states are in the table in equal numbers.
    auto p = CGProject::createWithJSONDictionary(
        boost::json::object{{"uniqueID", "p" + std::to_string(i)},
                            {"displayName", "Project " + std::to_string(i)},
                            {"status", i % 2 ? "Playing" : "Stopped"},
                            {"published", true}});
    boost::json::array items;
    for (int f = 0; f < kFields; ++f) {
      items.push_back(boost::json::object{{"uniqueID", "i" + std::to_string(f)},
                                          {"displayName", "Field" + std::to_string(f)},
                                          {"type", "textField"},
                                          {"published", true},
                                          {"text", "text " + std::to_string(f)}});
    }
    // The fields are set before insertion, so the controller sees each project complete.
    p->setItemsDictionaries(items);
    projects.push_back(p);
    indexes.push_back(static_cast<std::size_t>(i));
  }
  // One insertion of all projects at indexes 0 to n-1, outside the timed loop, so only the
  // rebuilds and name lists are measured.
  plugin->cgController()->insertProjectsAtIndexes(projects, indexes);

  std::vector<double> rebuild;
  std::vector<double> names;
  std::size_t count = 0;
  for (int r = 0; r < kRuns; ++r) {
    auto t0 = Clock::now();
    plugin->updateAttributes();
    rebuild.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    t0 = Clock::now();
    // The count from the last run is the one reported; the size is only read to keep the call's
    // result in use.
    count = plugin->attributeNames().size();
    names.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  return {projectCount, count, medianMs(rebuild), medianMs(names)};
}

}  // namespace

int main() {
  didi::setConsoleLogToStderr(false);  // the project list dump of every change is large
  std::printf("rebuild: published projects x %d text fields; median of %d runs\n", kFields, kRuns);
  std::printf("  %8s %10s %12s %12s %14s\n", "projects", "attributes", "rebuild ms", "names ms",
              "rebuild us/attr");
  std::vector<Result> results;
  for (int n : {100, 250, 500, 1000}) {
    const auto r = measure(n);
    results.push_back(r);
    std::printf("  %8d %10zu %12.3f %12.3f %14.3f\n", r.projects, r.attributes, r.rebuildMs,
                r.namesMs, 1000.0 * r.rebuildMs / static_cast<double>(r.attributes));
  }
  // front is the 100-project run and back the 1,000-project run, as the loop goes through the
  // sizes in that order.
  const auto& a = results.front();
  const auto& b = results.back();
  std::printf(
      "  growth 100 -> 1000 projects (x%.1f attributes): rebuild x%.1f, attributeNames x%.1f\n",
      static_cast<double>(b.attributes) / static_cast<double>(a.attributes),
      b.rebuildMs / a.rebuildMs, b.namesMs / a.namesMs);
  std::printf("@ rebuild_us_per_attribute %.4f\n",  // for scripts/bench
              1000.0 * b.rebuildMs / static_cast<double>(b.attributes));
  // The rebuild ratio is printed first and the attribute ratio second, so a script can compare how
  // fast the cost grows against how fast the table grows.
  std::printf("@ rebuild_growth %.4f %.4f\n", b.rebuildMs / a.rebuildMs,
              static_cast<double>(b.attributes) / static_cast<double>(a.attributes));
  return 0;
}
