// The reference host's console as an operator meets it, over the plug-in and an emulator on
// 127.0.0.1: what it answers must be true, and say what to do next.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "ConsoleSession.h"
#include "DidiHost.h"
#include "LineWriter.h"
#include "cg3-emulator/CG3Emulator.h"
#include "plugin/VerantoCG3DidiPlugin.h"
#include "support/Eventually.h"
#include "support/LocalEmulator.h"
#include "support/MainThreadRunner.h"

using namespace std::chrono_literals;

namespace {

constexpr auto kWait = 10s;

// A console session over the plug-in, its output kept in a file the test reads back.
class Console : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(emulator); }

  void start(bool offersPlaybackStatus = true) {
    host = DidiHost::create(session.listener(), offersPlaybackStatus);
    session.attach(host);
    host->adoptPlugin(VerantoCG3DidiPlugin::create(std::nullopt));
  }

  // The output file is closed only once nothing can write to it: the plug-in's teardown may
  // finish on one of its own threads, and a report under way still reaches the host's listener,
  // so both the plug-in and the host are waited for until they are gone.
  ~Console() override {
    if (host) {
      std::weak_ptr<VerantoDidiPluginProtocol> plugin = host->plugin();
      host->unloadPlugin();
      EXPECT_TRUE(eventually([&] { return plugin.expired(); }, kWait));
      std::weak_ptr<DidiHost> weakHost = host;
      session.attach(nullptr);
      host.reset();
      EXPECT_TRUE(eventually([&] { return weakHost.expired(); }, kWait));
    }
    std::fclose(file);
  }

  // Everything the console has written so far.
  std::string output() const {
    std::string text;
    char buffer[4096];
    off_t at = 0;
    for (ssize_t n; (n = ::pread(::fileno(file), buffer, sizeof buffer, at)) > 0; at += n) {
      text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
  }
  // Runs one typed line; what the console wrote from then until now.
  std::string type(const std::string& line) {
    const auto before = output().size();
    session.handleLine(line);
    return output().substr(before);
  }
  // The console's output from now on contains `text` within the bound.
  bool printsSoon(const std::string& text, std::size_t from) const {
    return eventually([&] { return output().find(text, from) != std::string::npos; }, kWait);
  }
  bool statusSays(const std::string& text) {
    return eventually([&] { return type("status").find(text) != std::string::npos; }, kWait);
  }
  std::string connectLine() const {
    return "connect 127.0.0.1 " + std::to_string(emulator->port()) + " 5807";
  }
  void connectAndWaitForTable() {
    type(connectLine());
    ASSERT_TRUE(statusSays("connection: Connected"));
    ASSERT_TRUE(eventually(
        [&] { return type("ls").find("CG3Text Lower_Third Name") != std::string::npos; }, kWait));
  }

  MainThreadRunner mainThread;
  std::unique_ptr<didi::emulator::CG3Emulator> emulator = startLocalEmulator();
  std::FILE* file = std::tmpfile();
  LineWriter out{file};
  ConsoleSession session{out, false};
  std::shared_ptr<DidiHost> host;
};

}  // namespace

// After a connect to an address where nothing answers, the status shows no server version: the
// one it had was the old server's.
TEST_F(Console, StatusShowsAServerVersionOnlyWhileConnected) {
  start();
  connectAndWaitForTable();
  EXPECT_TRUE(statusSays("server version: 3.0.1"));
  auto nobody = startLocalEmulator();
  const auto closedPort = nobody->port();
  nobody.reset();
  type("connect 127.0.0.1 " + std::to_string(closedPort));
  ASSERT_TRUE(statusSays("connection: Not Connected"));
  EXPECT_EQ(type("status").find("server version"), std::string::npos) << type("status");
}

// "done" only for a write the plug-in did not report as failed; after its failure line the
// console says "not done".
TEST_F(Console, AWriteAnswersDoneOnlyWhenNoFailureLineCameWithIt) {
  start();
  connectAndWaitForTable();
  EXPECT_NE(type("set \"CG3Text Lower_Third Name\" Jane").find("\ndone\n"), std::string::npos);
  const auto failed = type("set \"CG3Project Ghost\" On");
  EXPECT_NE(failed.find("Failed to"), std::string::npos) << failed;
  EXPECT_NE(failed.find("not done: the line above says why"), std::string::npos) << failed;
  EXPECT_EQ(failed.find("\ndone\n"), std::string::npos) << failed;
}

TEST_F(Console, SetWithoutAValueAsksForOneAndAnEmptyValueIsWritten) {
  start();
  connectAndWaitForTable();
  emulator->clearRequestLog();
  const auto asked = type("set \"CG3Text Lower_Third Name\"");
  EXPECT_NE(asked.find("give a value"), std::string::npos) << asked;
  // Nothing was written (the connection's own requests may still be arriving: only the field's
  // write counts).
  EXPECT_EQ(countRequests(*emulator, "PUT", "projects/lower-third/items/lt-name"), 0);
  EXPECT_NE(type("set \"CG3Text Lower_Third Name\" \"\"").find("\ndone\n"), std::string::npos);
  EXPECT_EQ(countRequests(*emulator, "PUT", "projects/lower-third/items/lt-name"), 1);
}

// A port outside 1..65535 changes nothing, for the main server and the backup alike (the
// settings page refuses such a port too).
TEST_F(Console, APortOutsideTheRangeIsRefusedAndNothingIsSaved) {
  start();
  connectAndWaitForTable();
  for (const std::string line : {"settings port 70000", "settings port 0", "connect 127.0.0.1 x",
                                 "settings backup-host 127.0.0.1 backup-port 65536"}) {
    SCOPED_TRACE(line);
    const auto reply = type(line);
    EXPECT_NE(reply.find("must be a number from 1 to 65535; nothing changed"), std::string::npos)
        << reply;
    EXPECT_EQ(host->plugin()->defaultSettings().at("cgServerPort"), emulator->port());
    EXPECT_FALSE(host->plugin()->defaultSettings().contains("cgBackupServerIPAddress"));
  }
}

// The backup's address, port and password from the console: shown (the password hidden) and
// changed like the main server's, and removed with an empty address.
TEST_F(Console, TheBackupsSettingsAreShownAndChanged) {
  start();
  connectAndWaitForTable();
  const auto backup = startLocalEmulator();
  ASSERT_TRUE(backup);
  const auto port = std::to_string(backup->port());
  const auto reply =
      type("settings backup-host 127.0.0.1 backup-port " + port + " backup-password 5807");
  EXPECT_NE(reply.find("and the backup CG server 127.0.0.1:" + port), std::string::npos) << reply;
  const auto shown = type("settings");
  EXPECT_NE(shown.find("\"cgBackupServerIPAddress\":\"127.0.0.1\""), std::string::npos) << shown;
  EXPECT_NE(shown.find("\"cgBackupServerPort\":" + port), std::string::npos) << shown;
  EXPECT_EQ(shown.find("5807"), std::string::npos) << "no password is shown: " << shown;
  EXPECT_TRUE(statusSays("backup: Connected (127.0.0.1:" + port + ")"));

  EXPECT_NE(type("settings backup-host \"\"").find("(no backup CG server)"), std::string::npos);
  EXPECT_FALSE(host->plugin()->defaultSettings().contains("cgBackupServerIPAddress"));
  EXPECT_EQ(type("status").find("backup:"), std::string::npos);
  EXPECT_NE(type("settings backup-port 2001").find("needs its address first"), std::string::npos);

  // The restore option, on and off, like the other keys.
  type("settings restore on");
  EXPECT_EQ(host->plugin()->defaultSettings().at("cgRestoreAfterRestart"), true);
  type("settings restore off");
  EXPECT_FALSE(host->plugin()->defaultSettings().contains("cgRestoreAfterRestart"));
}

// After stop, the status says that communication was stopped and how to resume it, not only
// that the server is not connected; start resumes it and the words go.
TEST_F(Console, StatusAfterStopSaysCommunicationIsStoppedAndStartResumesIt) {
  start();
  connectAndWaitForTable();
  EXPECT_NE(type("stop").find("start resumes it"), std::string::npos);
  ASSERT_TRUE(statusSays("connection: Not Connected"));
  EXPECT_NE(type("status").find("communication stopped (stop); start resumes it"),
            std::string::npos);
  type("start");
  ASSERT_TRUE(statusSays("connection: Connected"));
  EXPECT_EQ(type("status").find("communication stopped"), std::string::npos);
}

// The line "set ComingNext value to" comes with every coming-next command, refused ones too:
// the line after it tells a refused one (here: a host without playback status), as the guide
// says.
TEST_F(Console, AComingNextCommandsLineIsFollowedByItsRefusal) {
  start(/*offersPlaybackStatus=*/false);
  connectAndWaitForTable();
  const auto reply = type("set CG3ComingNext \"#0#10#Weather Temperature 21#\"");
  const auto received = reply.find("CG3Plugin: set ComingNext value to: '#0#10#");
  const auto refused = reply.find("CG3Plugin: Didi version is not supported !");
  ASSERT_NE(received, std::string::npos) << reply;
  ASSERT_NE(refused, std::string::npos) << reply;
  EXPECT_LT(received, refused);
}
