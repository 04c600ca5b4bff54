// The plug-in against the CG server emulator on 127.0.0.1, with a live main thread: the
// attribute table filling, project and text writes reaching the server, default states applied
// after (re)connections, and the coming-next countdown end to end.
#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

#include "cg3-emulator/CG3Emulator.h"
#include "platform/MainThread.h"
#include "plugin/VerantoCG3DidiPlugin.h"
#include "support/Eventually.h"
#include "support/FakeDidiHost.h"
#include "support/LocalEmulator.h"
#include "support/PluginWithEmulator.h"
#include "support/SilentTcpServer.h"

namespace json = boost::json;
using namespace std::chrono_literals;
using didi::emulator::CG3Emulator;

namespace {

constexpr auto kWait = 10s;

class PluginAgainstEmulator : public ::testing::Test, protected PluginWithEmulator {
 protected:
  void SetUp() override {
    ASSERT_TRUE(emulatorStarted());
    createPlugin();
  }

  json::object settings(const json::object& defaultStates = {}) const {
    return serverSettings(defaultStates);
  }

  void connectAndWaitForTable() { ASSERT_TRUE(applySettingsAndWaitForTable(settings(), kWait)); }

  // Every report the server has sent so far on the Lower Third's channel has been handled: the
  // channel delivers in order, so once a state change the server sends now has reached the
  // host, whatever came before it has too. Toggles the project's state to get there.
  void waitUntilProjectChannelHandled() {
    const std::string next =
        plugin->currentValueOfAttributeWithName("CG3Project Lower_Third") == "On" ? "Off" : "On";
    const auto before = host->valueChanges().size();
    emulator->setProjectStatus("lower-third", next == "On" ? "Playing" : "Stopped");
    ASSERT_TRUE(eventually([&] {
      const auto changes = host->valueChanges();
      for (auto i = before; i < changes.size(); ++i) {
        if (changes[i].name == "CG3Project Lower_Third" && changes[i].value == next) return true;
      }
      return false;
    }));
  }

  // After the next connection's project list has loaded, a marker request from the main thread
  // reaches the server behind whatever reset of default states that connection made: the
  // plug-in's own reset runs in a main-thread task queued ahead of the marker's (its observer
  // of the reload was registered first). Returns once the marker has reached the server.
  class ResetMarker {
   public:
    explicit ResetMarker(PluginAgainstEmulator& test) : test_(test) {
      std::weak_ptr<RESTCGController> weak = test.plugin->cgController();
      observation_ = test.plugin->cgController()->addObserver(
          RESTCGController::Key::projectListReloaded, [weak](const didi::Change&) {
            didi::asyncMain([weak] {
              if (auto controller = weak.lock()) (void)controller->sendRequest(kMarker);
            });
          });
    }
    bool reached() const {
      return eventually([&] { return countRequests(*test_.emulator, "GET", kMarker) >= 1; });
    }

   private:
    static constexpr const char* kMarker = "marker-after-reset";
    PluginAgainstEmulator& test_;
    didi::Observation observation_;
  };

  // The texts the host was told of for the Lower Third's name field, in order.
  std::vector<std::string> textChanges() const {
    std::vector<std::string> texts;
    for (const auto& change : host->valueChanges()) {
      if (change.name == "CG3Text Lower_Third Name") texts.push_back(change.value);
    }
    return texts;
  }
};

}  // namespace

TEST_F(PluginAgainstEmulator, StartFillsTheTableAndTellsTheHostOnTheMainThread) {
  connectAndWaitForTable();
  EXPECT_TRUE(host->hasLog("CG3Plugin: successfully connected"));
  EXPECT_EQ(plugin->currentValueOfAttributeWithName("CG3Project Breaking_News"), "On");
  EXPECT_EQ(plugin->currentValueOfAttributeWithName("CG3Text Lower_Third Name"), "Jane Doe");
  // The table is installed before the host is told on the main thread.
  EXPECT_TRUE(eventually([&] { return host->attributesChangedCount() >= 1; }));
  EXPECT_EQ(host->offMainNotifications(), 0);
  EXPECT_TRUE(eventually([&] { return plugin->connectionStatusString() == "Connected"; }));
  EXPECT_EQ(plugin->serverVersion(), "3.0.1 (187)");
}

TEST_F(PluginAgainstEmulator, OnAndOffReachTheServerAndTheStatusComesBack) {
  connectAndWaitForTable();
  emulator->clearRequestLog();
  plugin->setValue("On", "CG3Project Lower_Third");
  const auto log = emulator->requestLog();
  ASSERT_EQ(countRequests(*emulator, "GET", "projects/lower-third/play"), 1);
  const auto play = std::find_if(
      log.begin(), log.end(),
      [](const didi::emulator::RequestRecord& r) { return r.path == "projects/lower-third/play"; });
  EXPECT_EQ(play->queryValue("password"), std::optional<std::string>("5807"));
  // The status comes back on the project's update socket and the attribute follows it at once
  // (no rebuild needed): the host is told the new value.
  ASSERT_TRUE(eventually(
      [&] { return plugin->currentValueOfAttributeWithName("CG3Project Lower_Third") == "On"; }));
  EXPECT_TRUE(eventually([&] {
    for (const auto& change : host->valueChanges()) {
      if (change.name == "CG3Project Lower_Third" && change.value == "On") return true;
    }
    return false;
  }));

  plugin->setValue("On", "CG3Project Lower_Third");  // already playing: nothing sent
  EXPECT_EQ(countRequests(*emulator, "GET", "projects/lower-third/play"), 1);
  plugin->setValue("Off", "CG3Project Lower_Third");
  EXPECT_EQ(countRequests(*emulator, "GET", "projects/lower-third/stop"), 1);
  ASSERT_TRUE(
      eventually([&] { return plugin->cgController()->isProjectWithNameStopped("Lower_Third"); }));
  EXPECT_TRUE(eventually(
      [&] { return plugin->currentValueOfAttributeWithName("CG3Project Lower_Third") == "Off"; }));
  EXPECT_FALSE(host->hasLog("Failed"));
}

TEST_F(PluginAgainstEmulator, TextWriteIsPutOnceAndTheHostNotifiedOnce) {
  connectAndWaitForTable();
  emulator->clearRequestLog();
  host->clear();
  plugin->setValue("John Smith", "CG3Text Lower_Third Name");
  EXPECT_EQ(countRequests(*emulator, "PUT", "projects/lower-third/items/lt-name"), 1);
  // Other requests (the project sockets' refreshes) may be logged around it: find the PUT.
  const auto log = emulator->requestLog();
  const auto put = std::find_if(log.begin(), log.end(), [](const didi::emulator::RequestRecord& r) {
    return r.method == "PUT";
  });
  ASSERT_NE(put, log.end());
  EXPECT_NE(put->body.find("John Smith"), std::string::npos);
  EXPECT_EQ(plugin->currentValueOfAttributeWithName("CG3Text Lower_Third Name"), "John Smith");
  // The server's report of the text comes on the project's channel; a report the server sends
  // after it on the same channel marks that it has been handled.
  waitUntilProjectChannelHandled();
  const auto changes = textChanges();
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0], "John Smith");
  EXPECT_EQ(plugin->cgController()->valueForTextFieldAttributeWithName("Lower_Third Name"),
            std::optional<std::string>("John Smith"));
  // Writing the same text again sends nothing.
  plugin->setValue("John Smith", "CG3Text Lower_Third Name");
  EXPECT_EQ(countRequests(*emulator, "PUT", "projects/lower-third/items/lt-name"), 1);
}

// Texts written in quick succession: the server's reports of the earlier ones arrive after the
// later writes (held back here until all writes are made). A late report never brings back a
// text the host has replaced, every write reaches the server, and the table settles on the
// server's last report.
TEST_F(PluginAgainstEmulator, LateReportsOfEarlierTextsNeverOverwriteALaterWrite) {
  connectAndWaitForTable();
  const std::string original = "Jane Doe";
  const std::vector<std::vector<std::string>> cases = {
      {"A", "B"},            // the report of A must not show A again
      {"A", original},       // back to the text the server reported last: still sent
      {"A", "B", "A"},       // a text written twice
      {"C", "C", "D", "C"},  // a repeat of the text just written sends nothing
  };
  std::string shown = original;
  for (const auto& writes : cases) {
    SCOPED_TRACE(::testing::PrintToString(writes));
    // The project's channel is open and its opening's refresh done: the reports of these writes
    // come on it, in the server's order. (While a channel opens, its refresh may read the server
    // ahead of reports still on their way; the table then settles on the last report.)
    waitUntilProjectChannelHandled();
    host->clear();
    emulator->clearRequestLog();
    emulator->setWebSocketsFrozen(true);
    std::vector<std::string> expectedChanges;
    for (const auto& text : writes) {
      plugin->setValue(text, "CG3Text Lower_Third Name");
      if (text != shown) expectedChanges.push_back(text);
      shown = text;
    }
    EXPECT_EQ(countRequests(*emulator, "PUT", "projects/lower-third/items/lt-name"),
              static_cast<int>(expectedChanges.size()));
    emulator->setWebSocketsFrozen(false);
    waitUntilProjectChannelHandled();
    EXPECT_EQ(textChanges(), expectedChanges);
    EXPECT_EQ(plugin->currentValueOfAttributeWithName("CG3Text Lower_Third Name"), shown);
    const auto server = emulator->project("lower-third");
    ASSERT_TRUE(server);
    EXPECT_NE(json::serialize(*server).find("\"text\":\"" + shown + "\""), std::string::npos);
  }
}

TEST_F(PluginAgainstEmulator, DefaultStatesAreAppliedOnTheFirstConnectionAndEveryReconnection) {
  // The first connection is made to happen only after the flag is set: the server is down at
  // the first start and back up for the second.
  const json::object states{{"Lower_Third", true}, {"Breaking_News", false}};
  emulator->stop();
  plugin->setDefaultSettings(settings(states));
  plugin->startAndSetCurrentValuesToDefaults(true);
  ASSERT_TRUE(eventually([&] { return host->hasLog("CG3Plugin: failed to connect"); }));
  ASSERT_TRUE(emulator->restart());
  plugin->startAndSetCurrentValuesToDefaults(true);

  // The reset runs once the connection's project list is loaded, not before it (when it would
  // find no published project and send nothing).
  ASSERT_TRUE(eventually([&] {
    return countRequests(*emulator, "GET", "projects/lower-third/play") == 1 &&
           countRequests(*emulator, "GET", "projects/breaking-news/stop") == 1;
  }));
  EXPECT_EQ(countRequests(*emulator, "GET", "projects/weather/play"), 0);  // no default state
  EXPECT_EQ(countRequests(*emulator, "GET", "projects/weather/stop"), 0);

  // A lost and regained connection resets again (the socket reconnects by itself).
  emulator->clearRequestLog();
  const int connections = host->countLogs("CG3Plugin: successfully connected");
  emulator->stop();
  ASSERT_TRUE(eventually([&] { return host->hasLog("CG3Plugin: lost connection"); }));
  ASSERT_TRUE(emulator->restart());
  ASSERT_TRUE(eventually(
      [&] {
        return host->countLogs("CG3Plugin: successfully connected") > connections &&
               countRequests(*emulator, "GET", "projects/lower-third/play") == 1 &&
               countRequests(*emulator, "GET", "projects/breaking-news/stop") == 1;
      },
      20s));

  // After stop and a new application of settings, a connection resets nothing.
  plugin->stop();
  ASSERT_TRUE(eventually([&] { return !plugin->isConnected(); }));
  emulator->clearRequestLog();
  const ResetMarker marker(*this);
  plugin->setDefaultSettings(settings(states));
  ASSERT_TRUE(marker.reached());
  EXPECT_EQ(countRequests(*emulator, "GET", "projects/lower-third/play"), 0);
  EXPECT_EQ(countRequests(*emulator, "GET", "projects/breaking-news/stop"), 0);
}

TEST_F(PluginAgainstEmulator, SettingsAppliedBeforeTheConnectionCompletesCancelTheReset) {
  const json::object states{{"Lower_Third", true}};
  const ResetMarker marker(*this);
  plugin->setDefaultSettings(settings(states));
  plugin->startAndSetCurrentValuesToDefaults(true);
  plugin->setDefaultSettings(settings(states));  // clears the flag before any report
  ASSERT_TRUE(marker.reached());
  EXPECT_TRUE(host->hasLog("CG3Plugin: successfully connected"));
  EXPECT_EQ(countRequests(*emulator, "GET", "projects/lower-third/play"), 0);
}

TEST_F(PluginAgainstEmulator, ComingNextPutsTextsOnAirInsideTheWindowAndTakesThemOff) {
  connectAndWaitForTable();
  emulator->clearRequestLog();
  host->setPlayback(5, 95);
  plugin->setValue("#0#10#Lower_Third Name Coming up#Lower_Third Title 8 pm#", "CG3ComingNext");
  ASSERT_TRUE(eventually(
      [&] { return countRequests(*emulator, "GET", "projects/lower-third/play") == 1; }));
  EXPECT_EQ(countRequests(*emulator, "PUT", "projects/lower-third/items/lt-name"), 1);
  EXPECT_EQ(countRequests(*emulator, "PUT", "projects/lower-third/items/lt-title"), 1);
  ASSERT_TRUE(
      eventually([&] { return plugin->cgController()->isProjectWithNamePlaying("Lower_Third"); }));
  // The server has reported the texts before the start (the channel keeps the order): the host
  // was told of each new text once, by the countdown's write, not again by its report.
  EXPECT_EQ(textChanges(), std::vector<std::string>{"Coming up"});
  EXPECT_EQ(plugin->currentValueOfAttributeWithName("CG3Text Lower_Third Title"), "8 pm");

  host->setPlayback(12, 88);  // past the window
  ASSERT_TRUE(eventually(
      [&] { return countRequests(*emulator, "GET", "projects/lower-third/stop") >= 1; }));
  EXPECT_TRUE(eventually([&] { return !plugin->comingNextCountdown().isComingNextRunning(); }));
  EXPECT_EQ(countRequests(*emulator, "GET", "projects/lower-third/play"), 1);  // no flapping
  EXPECT_EQ(host->countLogs("CG3Plugin: starting the coming next project"), 1);
  plugin->comingNextCountdown().stopComingNextTimer();
  EXPECT_FALSE(plugin->comingNextCountdown().hasComingNextTimer());
}

// The host's stop while the countdown has its projects on air: the countdown's stop requests
// reach the server before the connection closes, round after round, and the status tells the
// truth as soon as stop returns.
TEST_F(PluginAgainstEmulator, StopTakesTheCountdownsProjectsOffAirBeforeTheConnectionCloses) {
  const auto serverStatus = [&](const std::string& uniqueID) {
    const auto record = emulator->project(uniqueID);
    const auto* status = record ? record->if_contains("status") : nullptr;
    return status && status->is_string() ? std::string(status->get_string()) : std::string();
  };
  host->setPlayback(5, 95);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    connectAndWaitForTable();
    // This round's connection is up and has loaded its project list (the table above may still
    // be the last round's).
    ASSERT_TRUE(eventually([&] {
      return plugin->cgController()->isConnected() &&
             plugin->cgController()->isProjectListReloaded();
    }));
    host->clear();
    plugin->setValue(
        "#0#100#Lower_Third Name Round " + std::to_string(round) + "#Weather Temperature 21#",
        "CG3ComingNext");
    plugin->comingNextCountdown()
        .updateComingNext();  // the first tick, now rather than in a second
    ASSERT_TRUE(plugin->comingNextCountdown().isComingNextRunning());
    // The server's reports of the starts are in: the stop step stops what it knows to play.
    ASSERT_TRUE(eventually([&] {
      return plugin->cgController()->isProjectWithNamePlaying("Lower_Third") &&
             plugin->cgController()->isProjectWithNamePlaying("Weather");
    }));
    plugin->stop();
    EXPECT_FALSE(plugin->isConnected());
    EXPECT_EQ(plugin->connectionStatusString(), "Not Connected");
    EXPECT_TRUE(eventually([&] {
      return serverStatus("lower-third") == "Stopped" && serverStatus("weather") == "Stopped";
    })) << "left on air: "
        << serverStatus("lower-third") << ", " << serverStatus("weather");
    EXPECT_FALSE(host->hasLog("Failed")) << ::testing::PrintToString(host->logTexts());
  }
}

// Connected to one server, the settings are edited to name another (as the settings page does
// when a field is left): the live connection keeps speaking to the first server, commands and
// checks included, until the next connection, which then speaks to the second only.
TEST_F(PluginAgainstEmulator, EditedSettingsTakeEffectAtTheNextConnectionOnly) {
  connectAndWaitForTable();
  ASSERT_TRUE(eventually([&] { return plugin->connectionStatusString() == "Connected"; }));
  // The start checks the password, and so does the socket's opening: "Connected" shows once
  // the first has been answered, while the second may still be on its way. Both are this
  // connection's, and must not be counted as the check made below.
  ASSERT_TRUE(eventually([&] { return countRequests(*emulator, "GET", "authenticate") >= 2; }));
  auto other = startLocalEmulator();
  ASSERT_TRUE(other);
  other->setPassword("other password");
  const auto controller = plugin->cgController();
  controller->setValueForKey(json::value(std::int64_t{other->port()}), "portNumber");
  controller->setValueForKey(json::value("other password"), "password");
  EXPECT_EQ(plugin->defaultSettings().at("cgServerPort"), other->port());
  emulator->clearRequestLog();

  plugin->setValue("On", "CG3Project Lower_Third");
  controller->updateAuthenticationStatus();
  ASSERT_TRUE(eventually([&] { return countRequests(*emulator, "GET", "authenticate") == 1; }));
  EXPECT_EQ(countRequests(*emulator, "GET", "projects/lower-third/play"), 1);
  EXPECT_TRUE(other->requestLog().empty());
  EXPECT_EQ(controller->connectionEndpoint().portNumber, emulator->port());
  EXPECT_EQ(plugin->connectionStatusString(), "Connected");

  // The next connection takes the edited settings: the host applies what it was handed.
  host->clear();
  plugin->didiDidApplySettings(plugin->defaultSettings());
  // Connected to the second server, its project list loaded and every project's channel open
  // there (the flags alone may still be the first connection's).
  ASSERT_TRUE(eventually([&] {
    return other->openWebSocketCount() == 1 + other->projects().size() &&
           controller->isConnected() && controller->isProjectListReloaded() &&
           controller->projectWithName("Weather") != nullptr &&
           plugin->connectionStatusString() == "Connected";
  }));
  EXPECT_EQ(controller->connectionEndpoint().portNumber, other->port());
  emulator->clearRequestLog();
  plugin->setValue("On", "CG3Project Weather");
  EXPECT_EQ(countRequests(*other, "GET", "projects/weather/play"), 1);
  EXPECT_TRUE(emulator->requestLog().empty());
}

TEST_F(PluginAgainstEmulator, TeardownWhileConnectedAndArmedLeavesNoCallbackBehind) {
  connectAndWaitForTable();
  host->setPlayback(5, 95);
  plugin->setValue("#0#10#", "CG3ComingNext");
  std::weak_ptr<VerantoCG3DidiPlugin> weak = plugin;
  plugin.reset();
  // A controller callback or a tick under way may hold the plug-in a moment longer; the
  // teardown then runs when it returns.
  EXPECT_TRUE(eventually([&] { return weak.expired(); }));
  // The server keeps talking; nothing may reach the destroyed plug-in.
  emulator->setProjectStatus("weather", "Playing");
  emulator->setProjectPublished("weather", false);
  emulator->removeProject("breaking-news");
  EXPECT_TRUE(eventually([&] { return emulator->openWebSocketCount() == 0; }));
  const int logs = static_cast<int>(host->logs().size());
  ASSERT_TRUE(flushMainThread());
  EXPECT_EQ(static_cast<int>(host->logs().size()), logs);
}

// A server that accepts TCP and never answers: neither the socket's opening nor the password
// check that the start queued after the connect gets a reply. A stop then must end the socket's
// attempt, retries and reports at once, not when the connection queue is done waiting for that
// check.
TEST_F(PluginAgainstEmulator, StopWhileConnectingToASilentServerEndsDiallingAndReports) {
  SilentTcpServer server;
  ASSERT_TRUE(server.isListening());
  plugin->setDefaultSettings(json::object{{"cgServerIPAddress", "127.0.0.1"},
                                          {"cgServerPort", server.port()},
                                          {"cgServerPassword", "5807"},
                                          {"cgProjectsDefaultStates", json::object{}}});
  // The socket's connection and the password check's.
  ASSERT_TRUE(server.waitForAccepted(2, kWait));
  ASSERT_TRUE(eventually([&] { return plugin->connectionStatusString() == "Connecting"; }));

  std::mutex mutex;
  std::vector<std::string> statuses;
  const auto controller = plugin->cgController();
  auto observation = controller->addObserver("connectionStatusString", [&](const didi::Change&) {
    std::lock_guard lock(mutex);
    statuses.push_back(controller->connectionStatusString());
  });
  const auto logsBefore = host->logTexts();
  plugin->stop();

  // Longer than the attempt's 5-second time-out plus the first retry (at most 0.625 s).
  EXPECT_FALSE(server.waitForAccepted(3, 7s)) << "the stopped plug-in dialled again";
  ASSERT_TRUE(flushMainThread());
  EXPECT_FALSE(host->hasLog("CG3Plugin: failed to connect"));
  EXPECT_EQ(host->logTexts(), logsBefore);
  std::lock_guard lock(mutex);
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), "Connecting"), 0)
      << "the status went back to Connecting";
  EXPECT_EQ(plugin->connectionStatusString(), "Not Connected");
}
