// The plug-in fed to a main and a backup CG server, two emulators on 127.0.0.1 serving the same
// show under unique IDs of their own (as two real servers do): every command reaches each server
// that needs it, in the host's order and with that server's IDs, the table follows the server
// that is up, a backup that does not answer never holds up the host, and the pair's comparison
// reports and mends what differs.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/json/object.hpp>

#include "cg3-emulator/CG3Emulator.h"
#include "model/CGProject.h"
#include "platform/MainThread.h"
#include "plugin/ServerPair.h"
#include "plugin/VerantoCG3DidiPlugin.h"
#include "support/Eventually.h"
#include "support/FakeDidiHost.h"
#include "support/LocalEmulator.h"
#include "support/MainThreadFlush.h"
#include "support/PluginWithEmulator.h"

namespace json = boost::json;
using namespace std::chrono_literals;
using didi::emulator::CG3Emulator;
using didi::emulator::RequestRecord;

namespace {

constexpr auto kWait = 10s;

// The backup's unique IDs: the main server's with this in front.
constexpr const char* kBackupIDs = "b-";

// The show of `fixture` under the backup's unique IDs.
json::value withBackupIDs(json::value fixture) {
  return withUniqueIDPrefix(std::move(fixture), kBackupIDs);
}

// The commands a server received (project actions and text PUTs), in order, with the backup's
// IDs read as the main server's: what both servers of the pair must have been sent alike.
std::vector<std::string> commandsReceived(const CG3Emulator& server) {
  std::vector<std::string> commands;
  for (const auto& r : server.requestLog()) {
    std::string path = r.path;
    for (const std::string prefix : {"projects/", "items/"}) {
      const auto at = path.find(prefix + kBackupIDs);
      if (at != std::string::npos) path.erase(at + prefix.size(), std::string(kBackupIDs).size());
    }
    const bool action =
        path.ends_with("/play") || path.ends_with("/stop") || path.ends_with("/pause");
    if (action) commands.push_back(r.method + " " + path);
    if (r.method == "PUT") commands.push_back(r.method + " " + path + " " + r.body);
  }
  return commands;
}

class BackupPair : public ::testing::Test, protected PluginWithEmulator {
 protected:
  void SetUp() override {
    ASSERT_TRUE(emulatorStarted());
    ASSERT_TRUE(backup);
    createPlugin();
  }

  json::object pairSettings() const {
    auto settings = serverSettings();
    settings["cgBackupServerIPAddress"] = "127.0.0.1";
    settings["cgBackupServerPort"] = backup->port();
    settings["cgBackupServerPassword"] = "5807";
    return settings;
  }

  // Both servers connected with their lists loaded, and the table from the main one.
  void connectPair() {
    ASSERT_TRUE(applySettingsAndWaitForTable(pairSettings(), kWait));
    ASSERT_TRUE(eventually([&] {
      const auto server = plugin->backupController();
      return server && server->isConnected() && server->isProjectListReloaded() &&
             server->projectWithName("Lower_Third") != nullptr;
    }));
    // The backup often answers first: the table waits for the main server all the same.
    EXPECT_FALSE(plugin->attributesFollowBackup());
    EXPECT_FALSE(host->hasLog(VerantoCG3DidiPlugin::kFollowsBackupLine));
  }

  bool hasLine(const std::string& text) const {
    return eventually([&] { return host->hasLog(text); });
  }

  std::unique_ptr<CG3Emulator> backup =
      startLocalEmulator(withBackupIDs(CG3Emulator::defaultFixture()));
};

}  // namespace

TEST_F(BackupPair, WithoutABackupAddressTheSettingsAreTheMainServersAlone) {
  ASSERT_TRUE(applySettingsAndWaitForTable(serverSettings(), kWait));
  const auto settings = plugin->defaultSettings();
  EXPECT_EQ(settings.size(), 4u);
  EXPECT_FALSE(settings.contains("cgBackupServerIPAddress"));
  EXPECT_FALSE(plugin->hasBackupServer());
  EXPECT_EQ(backup->requestLog().size(), 0u);

  // With one, the three keys come back as given, and dropping the address lets the backup go.
  connectPair();
  const auto pair = plugin->defaultSettings();
  EXPECT_EQ(pair.at("cgBackupServerPort").as_int64(), backup->port());
  EXPECT_EQ(pair.at("cgBackupServerPassword").as_string(), "5807");
  plugin->setDefaultSettings(serverSettings());
  EXPECT_FALSE(plugin->hasBackupServer());
  EXPECT_TRUE(eventually([&] { return backup->openWebSocketCount() == 0; }));
}

// Whichever thread the host writes from (its own, or the main thread, where a command for the
// backup must not wait for the backup), each server gets every command, in the host's order.
TEST_F(BackupPair, EveryCommandReachesBothServersInTheHostsOrder) {
  connectPair();
  for (const bool fromMainThread : {false, true}) {
    SCOPED_TRACE(fromMainThread ? "writes from the main thread" : "writes from a host thread");
    ASSERT_TRUE(eventually([&] {
      return plugin->cgController()->isProjectWithNameStopped("Lower_Third") &&
             plugin->backupController()->isProjectWithNameStopped("Lower_Third");
    }));
    emulator->clearRequestLog();
    backup->clearRequestLog();
    const auto writes = [&] {
      plugin->setValue("On", "CG3Project Lower_Third");
      plugin->setValue("first", "CG3Text Lower_Third Name");
      plugin->setValue("second", "CG3Text Lower_Third Name");
      // The start was accepted a moment ago: "Off" goes out whether or not it has been reported.
      plugin->setValue("Off", "CG3Project Lower_Third");
      plugin->setCurrentValuesToDefaults();  // no default states set: nothing to send
    };
    if (fromMainThread) {
      didi::asyncMain(writes);
      ASSERT_TRUE(flushMainThread());
    } else {
      writes();
    }

    ASSERT_TRUE(eventually([&] { return commandsReceived(*emulator).size() >= 4; }));
    const auto sent = commandsReceived(*emulator);
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0], "GET projects/lower-third/play");
    EXPECT_NE(sent[1].find("first"), std::string::npos);
    EXPECT_NE(sent[2].find("second"), std::string::npos);
    EXPECT_EQ(sent[3], "GET projects/lower-third/stop");
    // The backup's requests go out on their own queue: the same ones, in the same order.
    ASSERT_TRUE(eventually([&] { return commandsReceived(*backup).size() >= sent.size(); }));
    EXPECT_EQ(commandsReceived(*backup), sent);
    EXPECT_FALSE(host->hasLog("Failed"));
  }
}

// Two servers hold the same show under IDs of their own. While the table changes from one
// server's records to the other's and back, the host keeps writing: every request a server
// gets names that server's own IDs, never the ones of the records the table showed.
TEST_F(BackupPair, WritesDuringAChangeOfTableSourceCarryEachServersOwnIDs) {
  connectPair();
  std::atomic<bool> done{false};
  std::atomic<int> written{0};
  std::thread writer([&] {
    const auto until = std::chrono::steady_clock::now() + 30s;
    for (int i = 0; i < 5000 && !done && std::chrono::steady_clock::now() < until; ++i) {
      plugin->setValue("text " + std::to_string(i), "CG3Text Lower_Third Name");
      plugin->setValue(i % 2 == 0 ? "On" : "Off", "CG3Project Weather");
      ++written;
      std::this_thread::sleep_for(2ms);
    }
  });
  emulator->stop();
  const bool followedBackup = hasLine(VerantoCG3DidiPlugin::kFollowsBackupLine);
  const bool restarted = emulator->restart();
  const bool followedMain = restarted && hasLine(VerantoCG3DidiPlugin::kFollowsMainLine);
  // A few more writes once the table is back on the main server's records.
  const int before = written.load();
  const bool wroteAfter = eventually([&] { return written.load() >= before + 20; });
  done = true;
  writer.join();
  ASSERT_TRUE(followedBackup);
  ASSERT_TRUE(followedMain);
  ASSERT_TRUE(wroteAfter);

  int mainCommands = 0;
  for (const auto& r : emulator->requestLog()) {
    if (r.path.find("projects/") == std::string::npos) continue;
    ++mainCommands;
    EXPECT_EQ(r.path.find(std::string("/") + kBackupIDs), std::string::npos)
        << r.method << " " << r.path << " reached the main server";
  }
  int backupCommands = 0;
  for (const auto& r : backup->requestLog()) {
    if (r.path.find("projects/") == std::string::npos) continue;
    ++backupCommands;
    EXPECT_NE(r.path.find(std::string("projects/") + kBackupIDs), std::string::npos)
        << r.method << " " << r.path << " reached the backup";
    if (r.path.find("/items/") != std::string::npos) {
      EXPECT_NE(r.path.find(std::string("/items/") + kBackupIDs), std::string::npos)
          << r.method << " " << r.path << " reached the backup";
    }
  }
  EXPECT_GT(mainCommands, 0);
  EXPECT_GT(backupCommands, 0);
}

// With the restore option on, the main server restarts while the backup carries the show: it
// comes back with its show as stored, is sent what the host wrote (before and during its
// absence), and the pair ends in step without Bring backup into step.
TEST_F(BackupPair, AMainServerThatRestartsIsRestoredAndThePairEndsInStep) {
  auto withRestore = pairSettings();
  withRestore["cgRestoreAfterRestart"] = true;
  ASSERT_TRUE(applySettingsAndWaitForTable(withRestore, kWait));
  ASSERT_TRUE(eventually([&] {
    const auto server = plugin->backupController();
    return server && server->isConnected() && server->projectWithName("Lower_Third");
  }));
  plugin->setValue("On", "CG3Project Lower_Third");
  plugin->setValue("Before", "CG3Text Lower_Third Name");
  ASSERT_TRUE(eventually([&] {
    return plugin->backupController()->isProjectWithNamePlaying("Lower_Third") &&
           plugin->cgController()->isProjectWithNamePlaying("Lower_Third");
  }));
  emulator->stop();
  ASSERT_TRUE(hasLine(VerantoCG3DidiPlugin::kFollowsBackupLine));
  plugin->setValue("During", "CG3Text Lower_Third Name");  // the backup takes it
  ASSERT_TRUE(restartAfresh(*emulator));
  ASSERT_TRUE(hasLine(VerantoCG3DidiPlugin::kFollowsMainLine));
  ASSERT_TRUE(
      hasLine("CG3Plugin: CG server back after a restart: restored start 'Lower_Third', "
              "text 'Lower_Third Name' \"During\""));
  EXPECT_FALSE(host->hasLog("CG3Plugin: backup CG server back after a restart"));
  // Compared after the restore: in step, and never out of step on the way.
  ASSERT_TRUE(eventually([&] {
    const auto step = plugin->pairViewModel()->step();
    return step.compared && step.differences.empty();
  }));
  EXPECT_FALSE(host->hasLog(ServerPair::kOutOfStepLine));
  EXPECT_EQ(plugin->currentValueOfAttributeWithName("CG3Text Lower_Third Name"), "During");
  EXPECT_EQ(plugin->currentValueOfAttributeWithName("CG3Project Lower_Third"), "On");
}

TEST_F(BackupPair, TheTableFollowsTheBackupWhileTheMainServerIsDownAndComesBack) {
  connectPair();
  plugin->setValue("On", "CG3Project Lower_Third");
  // On air on the backup, and the backup's client has heard so: what the table shows once it
  // follows the backup is what that client knows.
  ASSERT_TRUE(eventually([&] {
    const auto project = plugin->backupController()->projectWithName("Lower_Third");
    return project && project->isPlaying();
  }));

  emulator->stop();  // the main machine fails while the graphics are on air
  ASSERT_TRUE(hasLine(VerantoCG3DidiPlugin::kFollowsBackupLine));
  EXPECT_TRUE(plugin->attributesFollowBackup());
  EXPECT_TRUE(host->hasLog("CG3Plugin: lost connection"));
  EXPECT_EQ(host->countLogs(VerantoCG3DidiPlugin::kFollowsBackupLine), 1);
  // The table stays, with the backup's state, and the plug-in's own status is the main one's.
  ASSERT_TRUE(eventually([&] { return hasAttribute("CG3Text Lower_Third Name"); }));
  EXPECT_EQ(plugin->currentValueOfAttributeWithName("CG3Project Lower_Third"), "On");
  EXPECT_NE(plugin->connectionStatusString(), "Connected");
  EXPECT_EQ(plugin->backupConnectionStatusString(), "Connected");

  // Writes still reach the backup, and the main server's failure keeps its wording.
  backup->clearRequestLog();
  host->clear();
  plugin->setValue("on the backup", "CG3Text Lower_Third Name");
  EXPECT_EQ(countRequests(*backup, "PUT", "projects/b-lower-third/items/b-lt-name"), 1);
  EXPECT_TRUE(
      hasLine("Failed to setValue:on the backup to textField:Name in project:Lower_Third "
              "Error:'not connected to the CG Server'"));
  EXPECT_FALSE(host->hasLog("on the backup CG server"));
  // The main server's records are those of before its failure: bringing the backup into step
  // now would send the backup, on air, back to them. Nothing is sent.
  backup->clearRequestLog();
  EXPECT_EQ(plugin->bringBackupIntoStep(), 0u);
  EXPECT_TRUE(commandsReceived(*backup).empty());

  // The main server comes back: the table follows it again once its list is loaded, and the
  // comparison finds the text it missed.
  ASSERT_TRUE(emulator->restart());
  ASSERT_TRUE(hasLine(VerantoCG3DidiPlugin::kFollowsMainLine));
  EXPECT_FALSE(plugin->attributesFollowBackup());
  EXPECT_EQ(plugin->currentValueOfAttributeWithName("CG3Text Lower_Third Name"), "Jane Doe");
  ASSERT_TRUE(hasLine(ServerPair::kOutOfStepLine));
  const auto differences = plugin->backupDifferences();
  ASSERT_EQ(differences.size(), 1u);
  EXPECT_NE(differences[0].find("'Lower_Third Name' \"Jane Doe\" on the main CG server, \"on the "
                                "backup\" on the backup"),
            std::string::npos);
  EXPECT_EQ(host->countLogs(ServerPair::kOutOfStepLine), 1);
}

TEST_F(BackupPair, BringingTheBackupIntoStepSendsExactlyTheDifferences) {
  connectPair();
  // The backup drifts: another client starts a project there and changes a text.
  backup->setProjectStatus("b-weather", "Playing");
  json::object record = *backup->project("b-lower-third");
  for (auto& item : record.at("items").as_array()) {
    if (item.as_object().at("uniqueID") == "b-lt-name") item.as_object()["text"] = "Drifted";
  }
  backup->replaceProject("b-lower-third", record);
  ASSERT_TRUE(hasLine(ServerPair::kOutOfStepLine));
  ASSERT_TRUE(eventually([&] { return plugin->backupDifferences().size() == 2; }));

  backup->clearRequestLog();
  emulator->clearRequestLog();
  EXPECT_EQ(plugin->bringBackupIntoStep(), 2u);
  ASSERT_TRUE(eventually([&] { return commandsReceived(*backup).size() >= 2; }));
  const auto sent = commandsReceived(*backup);
  ASSERT_EQ(sent.size(), 2u);
  // In the main server's order of projects.
  EXPECT_EQ(sent[0].rfind("PUT projects/lower-third/items/lt-name ", 0), 0u);
  EXPECT_NE(sent[0].find("Jane Doe"), std::string::npos);
  EXPECT_EQ(sent[1], "GET projects/weather/stop");
  EXPECT_TRUE(commandsReceived(*emulator).empty());  // the main server is left alone
  // One more line once the pair is alike again, and no more of the first.
  ASSERT_TRUE(hasLine(ServerPair::kBackInStepLine));
  EXPECT_TRUE(plugin->backupDifferences().empty());
  EXPECT_EQ(host->countLogs(ServerPair::kOutOfStepLine), 1);
}

TEST_F(BackupPair, ABlackHoledBackupNeverHoldsUpTheHostsWrites) {
  connectPair();
  backup->clearRequestLog();
  backup->setReplyMode(didi::emulator::ReplyMode::BlackHole, "projects/b-lower-third/items");
  // Each write returns once the main server has answered, while the backup's request (the
  // first of them at least) has reached the backup and is still unanswered.
  for (const std::string text : {"one", "two", "three"}) {
    plugin->setValue(text, "CG3Text Lower_Third Name");
    EXPECT_EQ(plugin->currentValueOfAttributeWithName("CG3Text Lower_Third Name"), text);
  }
  EXPECT_EQ(countRequests(*emulator, "PUT", "projects/lower-third/items/lt-name"), 3);
  ASSERT_TRUE(eventually([&] {
    return countRequests(*backup, "PUT", "projects/b-lower-third/items/b-lt-name") >= 1;
  }));
  EXPECT_LT(countRequests(*backup, "PUT", "projects/b-lower-third/items/b-lt-name"), 3);
  EXPECT_FALSE(host->hasLog("Failed"));
}

TEST_F(BackupPair, BackupFailuresSayTheyAreTheBackupsAndTheMainServersKeepTheirWording) {
  connectPair();
  backup->removeProject("b-lower-third");  // gone from the backup alone
  ASSERT_TRUE(
      eventually([&] { return !plugin->backupController()->projectWithName("Lower_Third"); }));
  plugin->setValue("On", "CG3Project Lower_Third");
  EXPECT_TRUE(
      hasLine("CG3Plugin: Failed to start project 'Lower_Third' on the backup CG server "
              "Error:'project not open on the CG Server'"));
  EXPECT_EQ(host->countLogs("Failed"), 1);
}

namespace {

// The status the emulator holds for a project ("" when it has none).
std::string statusOn(const CG3Emulator& server, const std::string& uniqueID) {
  const auto record = server.project(uniqueID);
  const auto* status = record ? record->if_contains("status") : nullptr;
  return status && status->is_string() ? std::string(status->get_string()) : std::string();
}

}  // namespace

// "On" then "Off" before either server has reported the start: each server still gets the stop,
// and nothing stays on air.
TEST_F(BackupPair, OnThenOffAtOnceLeavesNothingOnAirOnEitherServer) {
  connectPair();
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    emulator->clearRequestLog();
    backup->clearRequestLog();
    plugin->setValue("On", "CG3Project Weather");
    plugin->setValue("Off", "CG3Project Weather");
    const std::vector<std::string> both = {"GET projects/weather/play",
                                           "GET projects/weather/stop"};
    EXPECT_EQ(commandsReceived(*emulator), both);
    ASSERT_TRUE(eventually([&] { return commandsReceived(*backup).size() >= 2; }));
    EXPECT_EQ(commandsReceived(*backup), both);
    EXPECT_EQ(statusOn(*emulator, "weather"), "Stopped");
    EXPECT_TRUE(eventually([&] { return statusOn(*backup, "b-weather") == "Stopped"; }));
    // Both clients have heard of the stop before the next round begins.
    ASSERT_TRUE(eventually([&] {
      return plugin->cgController()->isProjectWithNameStopped("Weather") &&
             plugin->backupController()->isProjectWithNameStopped("Weather");
    }));
  }
}

// The countdown put a project on air on both servers; the main server then shows it stopped (it
// restarted with its show loaded afresh). The host's stop still takes it off the backup, which
// may be the picture on air: each server's own records decide, not the followed one's.
TEST_F(BackupPair, StopTakesTheCountdownsProjectsOffEachServerThatHasThemOnAir) {
  connectPair();
  host->setPlayback(5, 95);
  plugin->setValue("#0#100#Weather Temperature 21#", "CG3ComingNext");
  plugin->comingNextCountdown().updateComingNext();  // the first tick, now
  ASSERT_TRUE(eventually([&] {
    return plugin->cgController()->isProjectWithNamePlaying("Weather") &&
           plugin->backupController()->isProjectWithNamePlaying("Weather");
  }));
  emulator->setProjectStatus("weather", "Stopped");
  ASSERT_TRUE(
      eventually([&] { return plugin->cgController()->isProjectWithNameStopped("Weather"); }));
  emulator->clearRequestLog();
  backup->clearRequestLog();
  plugin->stop();
  EXPECT_TRUE(eventually([&] { return statusOn(*backup, "b-weather") == "Stopped"; }));
  EXPECT_EQ(commandsReceived(*backup), std::vector<std::string>{"GET projects/weather/stop"});
  // The main server may get a stop as well (it was started a moment ago, and an extra stop does
  // no harm); it stays stopped either way.
  EXPECT_EQ(statusOn(*emulator, "weather"), "Stopped");
}

// With the host asking for default states, each server gets them from its own records once its
// own connection brings its list: also when the main server is down at start-up, and again when
// the backup reconnects.
TEST_F(BackupPair, DefaultStatesReachTheBackupWhenItConnectsWhateverTheMainServerDoes) {
  emulator->stop();  // down at start-up
  json::object states{{"Weather", true}};
  auto settings = pairSettings();
  settings["cgProjectsDefaultStates"] = states;
  plugin->setDefaultSettings(settings);
  plugin->startAndSetCurrentValuesToDefaults(true);
  const auto plays = [&] { return countRequests(*backup, "GET", "projects/b-weather/play"); };
  ASSERT_TRUE(eventually([&] { return plays() == 1; })) << plays();
  ASSERT_TRUE(hasLine(VerantoCG3DidiPlugin::kFollowsBackupLine));

  // The backup goes away and comes back: its new connection is reset too.
  backup->stop();
  ASSERT_TRUE(hasLine("CG3Plugin: lost connection to the backup CG server"));
  ASSERT_TRUE(backup->restart());
  EXPECT_TRUE(eventually([&] { return plays() == 2; })) << plays();
  // And the main server, once it is up, from its own records.
  ASSERT_TRUE(emulator->restart());
  EXPECT_TRUE(
      eventually([&] { return countRequests(*emulator, "GET", "projects/weather/play") == 1; }));
}

// A backup that hangs is replaced by another: the old one's closing, whenever it ends, leaves the
// new one's commands alone.
TEST_F(BackupPair, ABackupNamedWhileTheOldOneHangsGetsEveryCommand) {
  connectPair();
  backup->setReplyMode(didi::emulator::ReplyMode::BlackHole, "projects");
  plugin->setValue("held", "CG3Text Lower_Third Name");  // hangs on the old backup
  ASSERT_TRUE(eventually([&] {
    return countRequests(*backup, "PUT", "projects/b-lower-third/items/b-lt-name") == 1;
  }));
  plugin->setDefaultSettings(serverSettings());
  const auto second = startLocalEmulator(withBackupIDs(CG3Emulator::defaultFixture()));
  ASSERT_TRUE(second);
  auto settings = serverSettings();
  settings["cgBackupServerIPAddress"] = "127.0.0.1";
  settings["cgBackupServerPort"] = second->port();
  settings["cgBackupServerPassword"] = "5807";
  plugin->setDefaultSettings(settings);
  ASSERT_TRUE(eventually([&] {
    const auto server = plugin->backupController();
    return server && server->isConnected() && server->projectWithName("Weather");
  }));
  backup->stop();  // the old backup's request fails at last, and its closing ends
  ASSERT_TRUE(
      hasLine("CG3Plugin: Failed to setValue:held to textField:Name in "
              "project:Lower_Third on the backup CG server"));
  ASSERT_TRUE(flushMainThread());
  plugin->setValue("On", "CG3Project Weather");
  EXPECT_TRUE(
      eventually([&] { return countRequests(*second, "GET", "projects/b-weather/play") == 1; }));
}

// The table's source changes only on a true failover, and the lines say only what is true:
// losing the backup while the main server is down keeps the table (no "main back"), and a
// connection test of the main server, or the host's stop and start, is no failure of it.
TEST_F(BackupPair, FailoverLinesAreWrittenOnlyWhenTheyAreTrue) {
  connectPair();
  plugin->reconnectToCGServer({});
  ASSERT_TRUE(eventually([&] {
    return plugin->cgController()->isConnected() && plugin->cgController()->isProjectListReloaded();
  }));
  plugin->stop();
  plugin->startAndSetCurrentValuesToDefaults(false);
  ASSERT_TRUE(eventually([&] {
    return plugin->cgController()->isConnected() &&
           plugin->cgController()->isProjectListReloaded() && plugin->isBackupConnected();
  }));
  ASSERT_TRUE(flushMainThread());
  EXPECT_FALSE(host->hasLog(VerantoCG3DidiPlugin::kFollowsBackupLine));
  EXPECT_FALSE(plugin->attributesFollowBackup());

  emulator->stop();
  ASSERT_TRUE(hasLine(VerantoCG3DidiPlugin::kFollowsBackupLine));
  backup->stop();
  ASSERT_TRUE(hasLine("CG3Plugin: lost connection to the backup CG server"));
  ASSERT_TRUE(flushMainThread());
  EXPECT_FALSE(host->hasLog(VerantoCG3DidiPlugin::kFollowsMainLine));
  EXPECT_TRUE(plugin->attributesFollowBackup());
  EXPECT_TRUE(plugin->backupDifferences().empty());  // nothing to compare while the pair is down
}

// The main server's connection test leaves the backup connected (the safety net).
TEST_F(BackupPair, TheMainServersTestLeavesTheBackupConnected) {
  connectPair();
  backup->clearRequestLog();
  plugin->reconnectToCGServer({});
  plugin->stopCommunication();  // as the page does once the test has ended
  ASSERT_TRUE(flushMainThread());
  EXPECT_FALSE(plugin->isConnected());
  EXPECT_TRUE(plugin->isBackupConnected());
  EXPECT_FALSE(host->hasLog("CG3Plugin: lost connection to the backup CG server"));
}

// A project the main server does not know still reaches the backup, which does.
TEST_F(BackupPair, AProjectOnlyTheBackupKnowsStillGetsItsCommandThere) {
  connectPair();
  emulator->removeProject("weather");
  ASSERT_TRUE(eventually([&] { return !plugin->cgController()->projectWithName("Weather"); }));
  backup->clearRequestLog();
  plugin->setValue("On", "CG3Project Weather");
  EXPECT_TRUE(
      hasLine("CG3Plugin: Failed to start project 'Weather' Error:'project not open on "
              "the CG Server'"));
  EXPECT_TRUE(
      eventually([&] { return countRequests(*backup, "GET", "projects/b-weather/play") == 1; }));
}

// A backup that answers slowly is still working through what it was sent: the pair is compared
// only once both servers have answered, so no "out of step" line comes while the backup's
// requests are on their way, and none once they are through.
TEST_F(BackupPair, ASlowBackupGivesNoOutOfStepLineWhileItsRequestsAreOut) {
  connectPair();
  backup->setReplyDelay(1500ms);
  for (const std::string text : {"one", "two", "three"}) {
    plugin->setValue(text, "CG3Text Lower_Third Name");
  }
  // Past the comparison's settling time after the main server's reports, while the backup is
  // still answering, and then until its last reply is in and has settled.
  const auto line = [&] { return host->hasLog(ServerPair::kOutOfStepLine); };
  EXPECT_FALSE(eventually(line, 3s));
  ASSERT_TRUE(eventually([&] {
    return countRequests(*backup, "PUT", "projects/b-lower-third/items/b-lt-name") == 3;
  }));
  EXPECT_FALSE(eventually(line, 3500ms));
  EXPECT_TRUE(plugin->backupDifferences().empty());
}
