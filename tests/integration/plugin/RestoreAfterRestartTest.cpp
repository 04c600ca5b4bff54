// A CG server that restarts during a show comes back empty (every project as stored, stopped,
// texts as written in the show); with "cgRestoreAfterRestart" on, the plug-in sends it what the
// host last wrote and it misses, in the order written, with one line. Against the emulator on
// 127.0.0.1, which restarts afresh on the same port.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "cg3-emulator/CG3Emulator.h"
#include "model/CGProject.h"
#include "platform/MainThread.h"
#include "plugin/VerantoCG3DidiPlugin.h"
#include "support/Eventually.h"
#include "support/FakeDidiHost.h"
#include "support/LocalEmulator.h"
#include "support/MainThreadFlush.h"
#include "support/PluginWithEmulator.h"

namespace json = boost::json;
using namespace std::chrono_literals;
using didi::emulator::CG3Emulator;

namespace {

constexpr auto kWait = 10s;
constexpr const char* kBack = "CG3Plugin: CG server back after a restart: ";

// What the server holds: a project's status, a field's text.
std::string statusOf(const CG3Emulator& server, const std::string& id) {
  const auto record = server.project(id);
  return record ? std::string(record->at("status").as_string()) : std::string("(gone)");
}
std::string textOf(const CG3Emulator& server, const std::string& id, const std::string& item) {
  const auto record = server.project(id);
  if (!record) return "(gone)";
  for (const auto& i : record->at("items").as_array()) {
    if (i.at("uniqueID").as_string() == item) return std::string(i.at("text").as_string());
  }
  return "(no item)";
}

// The commands a server received (starts, stops and text PUTs), in order.
std::vector<std::string> commandsReceived(const CG3Emulator& server) {
  std::vector<std::string> commands;
  for (const auto& r : server.requestLog()) {
    if (r.path.ends_with("/play") || r.path.ends_with("/stop")) {
      commands.push_back(r.method + " " + r.path);
    }
    if (r.method == "PUT") {
      commands.push_back("PUT " + r.path + " " + json::serialize(json::parse(r.body)));
    }
  }
  return commands;
}

class RestoreAfterRestart : public ::testing::Test, protected PluginWithEmulator {
 protected:
  void SetUp() override {
    ASSERT_TRUE(emulatorStarted());
    createPlugin();
  }

  json::object settings(bool restore, std::optional<json::object> defaults = std::nullopt) const {
    auto s = serverSettings(std::move(defaults));
    if (restore) s["cgRestoreAfterRestart"] = true;
    return s;
  }

  // Connected, the table built, and every project's channel open.
  void connect(const json::object& with) {
    ASSERT_TRUE(applySettingsAndWaitForTable(with, kWait));
    ASSERT_TRUE(connectionUp());
  }
  bool connectionUp() const {
    return eventually([&] {
      const auto controller = plugin->cgController();
      return controller->isConnected() && controller->isProjectListReloaded() &&
             emulator->openWebSocketCount() == 1 + emulator->projects().size();
    });
  }

  // After the connection that followed a restart is up: whatever it queued for the server (a
  // restore) has been sent, because a write made now goes out behind it.
  void writeMarkerAndWaitForIt() {
    ASSERT_TRUE(flushMainThread());
    plugin->setValue("marker", "CG3Text Lower_Third Title");
    ASSERT_TRUE(eventually([&] {
      return countRequests(*emulator, "PUT", "projects/lower-third/items/lt-title") >= 1;
    }));
  }

  bool hasLine(const std::string& text) const {
    return eventually([&] { return host->hasLog(text); });
  }
};

}  // namespace

// On air when the server restarts: it gets back each project and text the host wrote and it
// misses, in the host's order, and nothing else; one line names what was sent.
TEST_F(RestoreAfterRestart, ARestartOnAirBringsBackWhatTheHostWroteAndOnlyThat) {
  ASSERT_NO_FATAL_FAILURE(connect(settings(true)));
  EXPECT_EQ(plugin->defaultSettings().at("cgRestoreAfterRestart"), true);
  plugin->setValue("On", "CG3Project Lower_Third");
  plugin->setValue("Ada Lovelace", "CG3Text Lower_Third Name");
  plugin->setValue("On", "CG3Project Weather");
  plugin->setValue("21 °C", "CG3Text Weather Temperature");
  ASSERT_TRUE(
      eventually([&] { return plugin->cgController()->isProjectWithNamePlaying("Weather"); }));
  plugin->setValue("Off", "CG3Project Weather");  // the host's last word on Weather
  ASSERT_TRUE(eventually([&] {
    return statusOf(*emulator, "lower-third") == "Playing" &&
           statusOf(*emulator, "weather") == "Stopped";
  }));

  emulator->clearRequestLog();
  ASSERT_TRUE(restartAfresh(*emulator));
  ASSERT_TRUE(hasLine(kBack));
  EXPECT_EQ(host->countLogs(kBack), 1);
  EXPECT_TRUE(
      host->hasLog(std::string(kBack) +
                   "restored start 'Lower_Third', text 'Lower_Third Name' \"Ada Lovelace\", "
                   "text 'Weather Temperature' \"21 °C\""))
      << ::testing::PrintToString(host->logTexts());
  const std::vector<std::string> restored = {
      "GET projects/lower-third/play",
      "PUT projects/lower-third/items/lt-name {\"text\":\"Ada Lovelace\"}",
      "PUT projects/weather/items/wx-temperature {\"text\":\"21 °C\"}"};
  ASSERT_TRUE(eventually([&] { return commandsReceived(*emulator).size() >= restored.size(); }));
  EXPECT_EQ(commandsReceived(*emulator), restored);
  EXPECT_EQ(statusOf(*emulator, "lower-third"), "Playing");
  EXPECT_EQ(textOf(*emulator, "lower-third", "lt-name"), "Ada Lovelace");
  EXPECT_EQ(statusOf(*emulator, "weather"), "Stopped");
  EXPECT_EQ(statusOf(*emulator, "breaking-news"), "Playing")
      << "never written: left as it came back";
  EXPECT_TRUE(eventually(
      [&] { return plugin->currentValueOfAttributeWithName("CG3Project Lower_Third") == "On"; }));
}

// The host's own stop and start are no restart: nothing is restored, whatever the server holds
// when it connects again; the same with the setting off.
TEST_F(RestoreAfterRestart, NothingIsRestoredAfterAHostsStopAndStartOrWithTheSettingOff) {
  for (const bool restore : {true, false}) {
    SCOPED_TRACE(restore ? "stop and start" : "setting off, server restarted");
    ASSERT_NO_FATAL_FAILURE(connect(settings(restore)));
    EXPECT_EQ(plugin->defaultSettings().contains("cgRestoreAfterRestart"), restore);
    plugin->setValue("On", "CG3Project Lower_Third");
    plugin->setValue("Ada Lovelace", "CG3Text Lower_Third Name");
    ASSERT_TRUE(eventually([&] { return statusOf(*emulator, "lower-third") == "Playing"; }));
    if (restore) plugin->stop();
    ASSERT_TRUE(restartAfresh(*emulator));
    emulator->clearRequestLog();
    if (restore) plugin->startAndSetCurrentValuesToDefaults(false);
    ASSERT_TRUE(connectionUp());
    ASSERT_NO_FATAL_FAILURE(writeMarkerAndWaitForIt());
    EXPECT_EQ(
        commandsReceived(*emulator),
        std::vector<std::string>{"PUT projects/lower-third/items/lt-title {\"text\":\"marker\"}"});
    EXPECT_FALSE(host->hasLog(kBack));
    EXPECT_EQ(statusOf(*emulator, "lower-third"), "Stopped");
  }
}

// A write made while the server was down (refused: not connected) is what the server gets back.
TEST_F(RestoreAfterRestart, AWriteMadeWhileTheServerWasDownIsRestored) {
  ASSERT_NO_FATAL_FAILURE(connect(settings(true)));
  plugin->setValue("Before", "CG3Text Lower_Third Name");
  ASSERT_TRUE(eventually([&] { return textOf(*emulator, "lower-third", "lt-name") == "Before"; }));
  emulator->stop();
  ASSERT_TRUE(hasLine("CG3Plugin: lost connection"));
  plugin->setValue("While down", "CG3Text Lower_Third Name");
  EXPECT_TRUE(hasLine("Error:'not connected to the CG Server'"));
  ASSERT_TRUE(restartAfresh(*emulator));
  ASSERT_TRUE(hasLine(std::string(kBack) + "restored text 'Lower_Third Name' \"While down\""));
  EXPECT_TRUE(
      eventually([&] { return textOf(*emulator, "lower-third", "lt-name") == "While down"; }));
}

// A project the server no longer publishes is skipped and named in the line; the rest is
// restored.
TEST_F(RestoreAfterRestart, AProjectThatIsGoneIsSkippedAndNamed) {
  ASSERT_NO_FATAL_FAILURE(connect(settings(true)));
  plugin->setValue("On", "CG3Project Weather");
  plugin->setValue("Ada", "CG3Text Lower_Third Name");
  ASSERT_TRUE(eventually([&] { return statusOf(*emulator, "weather") == "Playing"; }));
  auto show = CG3Emulator::defaultFixture();
  auto& projects = show.at("projects").as_array();
  for (auto it = projects.begin(); it != projects.end(); ++it) {
    if (it->at("uniqueID") == "weather") {
      projects.erase(it);
      break;
    }
  }
  ASSERT_TRUE(restartAfresh(*emulator, show));
  ASSERT_TRUE(hasLine(kBack));
  EXPECT_TRUE(host->hasLog(std::string(kBack) +
                           "restored text 'Lower_Third Name' \"Ada\"; skipped, no longer "
                           "published: 'Weather'"))
      << ::testing::PrintToString(host->logTexts());
}

// With the host asking for defaults, the restore takes their place for the projects the host
// wrote; the others get their default states as after any connection.
TEST_F(RestoreAfterRestart, ProjectsTheHostDidNotWriteGetTheirDefaults) {
  ASSERT_NO_FATAL_FAILURE(
      connect(settings(true, json::object{{"Weather", true}, {"Breaking_News", false}})));
  // The host's start with defaults: a connection of its own, reset into the default states.
  plugin->stop();
  plugin->startAndSetCurrentValuesToDefaults(true);
  ASSERT_TRUE(eventually([&] {
    return statusOf(*emulator, "weather") == "Playing" &&
           statusOf(*emulator, "breaking-news") == "Stopped";
  }));
  plugin->setValue("Off", "CG3Project Weather");  // the host's word beats the default
  ASSERT_TRUE(eventually([&] { return statusOf(*emulator, "weather") == "Stopped"; }));
  ASSERT_TRUE(restartAfresh(*emulator));  // comes back with Breaking_News playing
  ASSERT_TRUE(hasLine(std::string(kBack) + "nothing needed restoring"));
  ASSERT_NO_FATAL_FAILURE(writeMarkerAndWaitForIt());
  EXPECT_EQ(statusOf(*emulator, "weather"), "Stopped");
  EXPECT_EQ(statusOf(*emulator, "breaking-news"), "Stopped") << "its default";
  EXPECT_EQ(countRequests(*emulator, "GET", "projects/weather/play"), 1) << "the first reset's";
}
