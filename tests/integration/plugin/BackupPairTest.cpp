// The plug-in fed to a main and a backup CG server, two emulators on 127.0.0.1 serving the same
// show: every command reaches both in the host's order, the table follows the server that is up,
// a backup that does not answer never holds up the host, and the pair's comparison reports
// and mends what differs.
#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/json/object.hpp>

#include "cg3-emulator/CG3Emulator.h"
#include "model/CGProject.h"
#include "plugin/BackupServer.h"
#include "plugin/VerantoCG3DidiPlugin.h"
#include "support/Eventually.h"
#include "support/FakeDidiHost.h"
#include "support/LocalEmulator.h"
#include "support/PluginWithEmulator.h"

namespace json = boost::json;
using namespace std::chrono_literals;
using didi::emulator::CG3Emulator;
using didi::emulator::RequestRecord;

namespace {

constexpr auto kWait = 10s;

// The commands a server received (project actions and text PUTs), in order: what both servers
// of the pair must have been sent alike.
std::vector<std::string> commandsReceived(const CG3Emulator& server) {
  std::vector<std::string> commands;
  for (const auto& r : server.requestLog()) {
    const bool action =
        r.path.ends_with("/play") || r.path.ends_with("/stop") || r.path.ends_with("/pause");
    if (action) commands.push_back(r.method + " " + r.path);
    if (r.method == "PUT") commands.push_back(r.method + " " + r.path + " " + r.body);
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
      const auto server = plugin->backupServer();
      return server && server->controller()->isConnected() &&
             server->controller()->isProjectListReloaded() &&
             server->controller()->projectWithName("Lower_Third") != nullptr;
    }));
    // The backup often answers first: the table waits for the main server all the same.
    EXPECT_FALSE(plugin->attributesFollowBackup());
    EXPECT_FALSE(host->hasLog(VerantoCG3DidiPlugin::kFollowsBackupLine));
  }

  bool hasLine(const std::string& text) const {
    return eventually([&] { return host->hasLog(text); });
  }

  std::unique_ptr<CG3Emulator> backup = startLocalEmulator();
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

TEST_F(BackupPair, EveryCommandReachesBothServersInTheHostsOrder) {
  connectPair();
  emulator->clearRequestLog();
  backup->clearRequestLog();
  plugin->setValue("On", "CG3Project Lower_Third");
  plugin->setValue("first", "CG3Text Lower_Third Name");
  plugin->setValue("second", "CG3Text Lower_Third Name");
  // "Off" goes out for a project the plug-in knows is on air.
  ASSERT_TRUE(eventually(
      [&] { return plugin->currentValueOfAttributeWithName("CG3Project Lower_Third") == "On"; }));
  plugin->setValue("Off", "CG3Project Lower_Third");
  plugin->setCurrentValuesToDefaults();  // no default states set: nothing to send

  const auto sent = commandsReceived(*emulator);
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0], "GET projects/lower-third/play");
  EXPECT_EQ(sent[3], "GET projects/lower-third/stop");
  // The backup's requests go out on their own queue: the same ones, in the same order.
  ASSERT_TRUE(eventually([&] { return commandsReceived(*backup).size() >= sent.size(); }));
  EXPECT_EQ(commandsReceived(*backup), sent);
  EXPECT_FALSE(host->hasLog("Failed"));
}

TEST_F(BackupPair, TheTableFollowsTheBackupWhileTheMainServerIsDownAndComesBack) {
  connectPair();
  plugin->setValue("On", "CG3Project Lower_Third");
  // On air on the backup, and the backup's client has heard so: what the table shows once it
  // follows the backup is what that client knows.
  ASSERT_TRUE(eventually([&] {
    const auto project = plugin->backupServer()->controller()->projectWithName("Lower_Third");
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
  EXPECT_EQ(countRequests(*backup, "PUT", "projects/lower-third/items/lt-name"), 1);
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
  ASSERT_TRUE(hasLine(BackupServer::kOutOfStepLine));
  const auto differences = plugin->backupDifferences();
  ASSERT_EQ(differences.size(), 1u);
  EXPECT_NE(differences[0].find("'Lower_Third Name' \"Jane Doe\" on the main CG server, \"on the "
                                "backup\" on the backup"),
            std::string::npos);
  EXPECT_EQ(host->countLogs(BackupServer::kOutOfStepLine), 1);
}

TEST_F(BackupPair, BringingTheBackupIntoStepSendsExactlyTheDifferences) {
  connectPair();
  // The backup drifts: another client starts a project there and changes a text.
  backup->setProjectStatus("weather", "Playing");
  json::object record = *backup->project("lower-third");
  for (auto& item : record.at("items").as_array()) {
    if (item.as_object().at("uniqueID") == "lt-name") item.as_object()["text"] = "Drifted";
  }
  backup->replaceProject("lower-third", record);
  ASSERT_TRUE(hasLine(BackupServer::kOutOfStepLine));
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
  ASSERT_TRUE(hasLine(BackupServer::kBackInStepLine));
  EXPECT_TRUE(plugin->backupDifferences().empty());
  EXPECT_EQ(host->countLogs(BackupServer::kOutOfStepLine), 1);
}

TEST_F(BackupPair, ABlackHoledBackupNeverHoldsUpTheHostsWrites) {
  connectPair();
  backup->clearRequestLog();
  backup->setReplyMode(didi::emulator::ReplyMode::BlackHole, "projects/lower-third/items");
  // Each write returns once the main server has answered, while the backup's request (the
  // first of them at least) has reached the backup and is still unanswered.
  for (const std::string text : {"one", "two", "three"}) {
    plugin->setValue(text, "CG3Text Lower_Third Name");
    EXPECT_EQ(plugin->currentValueOfAttributeWithName("CG3Text Lower_Third Name"), text);
  }
  EXPECT_EQ(countRequests(*emulator, "PUT", "projects/lower-third/items/lt-name"), 3);
  ASSERT_TRUE(eventually(
      [&] { return countRequests(*backup, "PUT", "projects/lower-third/items/lt-name") >= 1; }));
  EXPECT_LT(countRequests(*backup, "PUT", "projects/lower-third/items/lt-name"), 3);
  EXPECT_FALSE(host->hasLog("Failed"));
}

TEST_F(BackupPair, BackupFailuresSayTheyAreTheBackupsAndTheMainServersKeepTheirWording) {
  connectPair();
  backup->removeProject("lower-third");  // gone from the backup alone
  ASSERT_TRUE(eventually(
      [&] { return !plugin->backupServer()->controller()->projectWithName("Lower_Third"); }));
  plugin->setValue("On", "CG3Project Lower_Third");
  EXPECT_TRUE(
      hasLine("CG3Plugin: Failed to start project 'Lower_Third' on the backup CG server "
              "Error:'project not open on the CG Server'"));
  EXPECT_EQ(host->countLogs("Failed"), 1);
}
