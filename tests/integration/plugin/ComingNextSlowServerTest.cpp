// The coming-next countdown against a CG server that is slow to answer (the emulator on
// 127.0.0.1 delaying its replies): a tick waiting for the server must not hold the host's
// threads, and a command that overtakes the tick must still leave nothing on air that it did
// not ask for.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/json/object.hpp>

#include "cg3-emulator/CG3Emulator.h"
#include "platform/MainThread.h"
#include "plugin/VerantoCG3DidiPlugin.h"
#include "support/Eventually.h"
#include "support/FakeDidiHost.h"
#include "support/LocalEmulator.h"
#include "support/PluginWithEmulator.h"

namespace json = boost::json;
using namespace std::chrono_literals;
using didi::emulator::CG3Emulator;

namespace {

constexpr auto kWait = 20s;
// How long the server holds each reply while a test wants a tick stuck in a request. A host
// call that does not wait for the tick returns long before this; one that does cannot.
constexpr auto kReplyDelay = 5s;

const std::string kStarting = "CG3Plugin: starting the coming next project";
const std::string kStopping = "CG3Plugin: stopping the coming next project";

std::string serverStatus(const CG3Emulator& emulator, const std::string& uniqueID) {
  const auto record = emulator.project(uniqueID);
  if (!record) return {};
  const auto* status = record->if_contains("status");
  return status && status->is_string() ? std::string(status->get_string()) : std::string();
}

class ComingNextAgainstSlowServer : public ::testing::Test, protected PluginWithEmulator {
 protected:
  void SetUp() override { ASSERT_TRUE(emulatorStarted()); }

  void connectAndWaitForTable() {
    ASSERT_TRUE(applySettingsAndWaitForTable(serverSettings(), kWait));
  }

  // One stop request for Lower_Third has reached the server, which shows it stopped.
  bool lowerThirdStoppedOnce() const {
    return eventually(
        [&] {
          return countRequests(*emulator, "GET", "projects/lower-third/stop") == 1 &&
                 serverStatus(*emulator, "lower-third") == "Stopped";
        },
        kWait);
  }

  // A new plug-in, connected to a server that answers at once, whose countdown has put
  // Lower_Third on air (one start request) and is still running; the request log holds what
  // the countdown sent.
  void freshPluginWithCountdownOnAir() {
    emulator->setReplyDelay(0ms);
    createPlugin(std::make_shared<FakeDidiHost>());
    ASSERT_NO_FATAL_FAILURE(connectAndWaitForTable());
    emulator->clearRequestLog();
    host->setPlayback(5, 95);
    plugin->setValue("#0#100#Lower_Third Missing x#", "CG3ComingNext");
    ASSERT_TRUE(eventually(
        [&] {
          return plugin->comingNextCountdown().isComingNextRunning() &&
                 countRequests(*emulator, "GET", "projects/lower-third/play") == 1 &&
                 plugin->cgController()->isProjectWithNamePlaying("Lower_Third");
        },
        kWait));
  }

  // Arms `command` with the playback inside its window and waits until the first tick's first
  // request (method, path) has reached the server, whose reply is then held for kReplyDelay.
  void tickStuckIn(const std::string& command, const std::string& method, const std::string& path) {
    host->setPlayback(5, 95);
    emulator->clearRequestLog();
    emulator->setReplyDelay(kReplyDelay);
    plugin->setValue(command, "CG3ComingNext");
    ASSERT_TRUE(eventually([&] { return countRequests(*emulator, method, path) == 1; }, kWait));
  }

  // Runs a host call on a thread of its own and tells whether it returned while the tick was
  // still waiting for its reply. The bound only tells a call that returns from one stuck
  // behind the tick (which cannot return before the delayed reply); the rest of the tick then
  // runs without delay.
  bool returnsBeforeTheDelayedReply(const std::function<void()>& call) {
    auto done = std::async(std::launch::async, call);
    const bool returned = done.wait_for(kReplyDelay / 2) == std::future_status::ready;
    emulator->setReplyDelay(0ms);
    done.wait();
    return returned;
  }
};

}  // namespace

TEST_F(ComingNextAgainstSlowServer, NewCommandWrittenWhileATicksTextRequestHangsReturnsAtOnce) {
  createPlugin(std::make_shared<FakeDidiHost>());
  ASSERT_NO_FATAL_FAILURE(connectAndWaitForTable());
  ASSERT_NO_FATAL_FAILURE(tickStuckIn("#0#100#Lower_Third Name Coming up#Lower_Third Title 8 pm#",
                                      "PUT", "projects/lower-third/items/lt-name"));
  int laterRequestsWhenReturned = -1;
  EXPECT_TRUE(returnsBeforeTheDelayedReply([&] {
    plugin->setValue("#50#10#Weather Temperature 21#", "CG3ComingNext");
    // The tick was still waiting for its first reply: its next request had not gone out.
    laterRequestsWhenReturned =
        countRequests(*emulator, "PUT", "projects/lower-third/items/lt-title") +
        countRequests(*emulator, "GET", "projects/lower-third/play");
  }));
  EXPECT_EQ(laterRequestsWhenReturned, 0);
  EXPECT_TRUE(host->hasLog("set ComingNext value to: '#50#10#Weather Temperature 21#'"));
  EXPECT_EQ(host->countLogs(kStopping), 1);
  EXPECT_TRUE(plugin->comingNextCountdown().hasComingNextTimer());
}

TEST_F(ComingNextAgainstSlowServer, StopWhileATicksStartRequestHangsReturnsAtOnce) {
  createPlugin(std::make_shared<FakeDidiHost>());
  ASSERT_NO_FATAL_FAILURE(connectAndWaitForTable());
  // A field the project does not have: the text is refused without a request, so the tick's
  // first request is the start.
  ASSERT_NO_FATAL_FAILURE(
      tickStuckIn("#0#100#Lower_Third Missing x#", "GET", "projects/lower-third/play"));
  EXPECT_TRUE(returnsBeforeTheDelayedReply([&] { plugin->stop(); }));
  EXPECT_FALSE(plugin->comingNextCountdown().hasComingNextTimer());
  EXPECT_FALSE(plugin->comingNextCountdown().isComingNextRunning());
  EXPECT_EQ(host->countLogs(kStopping), 1);
  // The tick takes back its start once the reply is in, and the connection waits for that.
  EXPECT_TRUE(lowerThirdStoppedOnce());
  EXPECT_FALSE(host->hasLog("Failed to stop"));
}

// The host stops or drops the plug-in while the countdown is on air and the server is slow to
// answer: the call returns at once, the status says "Not Connected" at once (even with a
// password check holding the connection queue), and the countdown's stop requests still reach
// the server before the connection closes.
TEST_F(ComingNextAgainstSlowServer,
       StopOrTeardownWhileOnAirReturnsAtOnceAndTheStopsReachTheServer) {
  for (const bool teardown : {false, true}) {
    SCOPED_TRACE(teardown ? "teardown" : "stop");
    ASSERT_NO_FATAL_FAILURE(freshPluginWithCountdownOnAir());
    emulator->setReplyDelay(kReplyDelay);
    // A password check ahead of the disconnect on the connection queue, held by the server.
    plugin->cgController()->updateAuthenticationStatus();
    ASSERT_TRUE(eventually([&] { return countRequests(*emulator, "GET", "authenticate") >= 1; }));
    std::string statusAfterStop;
    EXPECT_TRUE(returnsBeforeTheDelayedReply([&] {
      if (teardown) {
        plugin.reset();
      } else {
        plugin->stop();
        statusAfterStop = plugin->connectionStatusString();
      }
    }));
    if (!teardown) {
      EXPECT_EQ(statusAfterStop, "Not Connected");
    }
    EXPECT_TRUE(lowerThirdStoppedOnce());
    EXPECT_FALSE(host->hasLog("Failed to stop")) << ::testing::PrintToString(host->logTexts());
    plugin.reset();
  }
}

TEST_F(ComingNextAgainstSlowServer, NewCommandOvertakingATicksStartLeavesOnlyItsOwnProjectsOnAir) {
  createPlugin(std::make_shared<FakeDidiHost>());
  ASSERT_NO_FATAL_FAILURE(connectAndWaitForTable());
  // The server puts Lower_Third on air as the request arrives and holds its reply.
  ASSERT_NO_FATAL_FAILURE(
      tickStuckIn("#0#100#Lower_Third Missing x#", "GET", "projects/lower-third/play"));
  ASSERT_TRUE(returnsBeforeTheDelayedReply(
      [&] { plugin->setValue("#0#100#Weather Missing y#", "CG3ComingNext"); }));

  // Once its reply is in, the overtaken tick takes Lower_Third off air itself; the new command
  // then goes on air with its own project.
  EXPECT_TRUE(lowerThirdStoppedOnce());
  ASSERT_TRUE(eventually(
      [&] {
        return host->countLogs(kStarting) == 2 && serverStatus(*emulator, "weather") == "Playing";
      },
      kWait));
  EXPECT_EQ(serverStatus(*emulator, "lower-third"), "Stopped");
  EXPECT_EQ(countRequests(*emulator, "GET", "projects/lower-third/play"), 1);
  // Weather's start went out only after Lower_Third's stop.
  const auto log = emulator->requestLog();
  const auto at = [&](const std::string& path) {
    return std::find_if(log.begin(), log.end(),
                        [&](const didi::emulator::RequestRecord& r) { return r.path == path; });
  };
  EXPECT_LT(at("projects/lower-third/stop"), at("projects/weather/play"));
}

TEST_F(ComingNextAgainstSlowServer, EmptyWriteOvertakingATicksStartLeavesNothingOnAir) {
  createPlugin(std::make_shared<FakeDidiHost>());
  ASSERT_NO_FATAL_FAILURE(connectAndWaitForTable());
  ASSERT_NO_FATAL_FAILURE(
      tickStuckIn("#0#100#Lower_Third Missing x#", "GET", "projects/lower-third/play"));
  ASSERT_TRUE(returnsBeforeTheDelayedReply([&] { plugin->setValue("", "CG3ComingNext"); }));
  EXPECT_FALSE(plugin->comingNextCountdown().hasComingNextTimer());
  EXPECT_TRUE(lowerThirdStoppedOnce());
  EXPECT_EQ(countRequests(*emulator, "GET", "projects/lower-third/play"), 1);
  EXPECT_FALSE(plugin->comingNextCountdown().isComingNextRunning());
}

TEST_F(ComingNextAgainstSlowServer,
       HostWhoseLogWaitsForItsMainThreadWhileItWritesComingNextDoesNotDeadlock) {
  // The host shows the countdown's line on its main thread and waits there until it is shown
  // (bounded, so that a deadlock shows as a failure and ends).
  struct MainThreadLoggingHost : FakeDidiHost {
    std::mutex mutex;
    std::condition_variable changed;
    bool tickInLog = false;
    std::atomic<int> mainThreadNeverCame{0};
    void writeErrorStringToTechnicalLog(const std::string& line, std::int32_t level,
                                        bool notify) override {
      FakeDidiHost::writeErrorStringToTechnicalLog(line, level, notify);
      if (didi::isMainThread() || line != kStarting) return;
      {
        std::lock_guard lock(mutex);
        tickInLog = true;
        changed.notify_all();
      }
      auto shown = std::make_shared<std::promise<void>>();
      auto future = shown->get_future();
      didi::asyncMain([shown] { shown->set_value(); });
      if (future.wait_for(kWait) != std::future_status::ready) ++mainThreadNeverCame;
    }
  };
  auto loggingHost = std::make_shared<MainThreadLoggingHost>();
  createPlugin(loggingHost);
  ASSERT_NO_FATAL_FAILURE(connectAndWaitForTable());
  host->setPlayback(5, 95);

  // The main thread writes a new command just as the tick is inside its log callback.
  std::atomic<bool> mainWrote{false};
  didi::asyncMain([&] {
    std::unique_lock lock(loggingHost->mutex);
    if (!loggingHost->changed.wait_for(lock, kWait, [&] { return loggingHost->tickInLog; })) return;
    lock.unlock();
    plugin->setValue("#50#10#Weather Temperature 21#", "CG3ComingNext");
    mainWrote = true;
  });
  plugin->setValue("#0#100#Lower_Third Name Coming up#", "CG3ComingNext");
  ASSERT_TRUE(eventually([&] { return mainWrote.load(); }, kWait * 2));
  didi::performAndWait([] {});  // the tick's log line has been shown by now
  EXPECT_EQ(loggingHost->mainThreadNeverCame.load(), 0);
  EXPECT_TRUE(host->hasLog("set ComingNext value to: '#50#10#Weather Temperature 21#'"));
}

// Once the countdown is on air, a write that ends it (a new command, or an empty one) takes its
// projects off air without holding the writing thread for the server's replies; a new
// command's start waits until those stops are through.
TEST_F(ComingNextAgainstSlowServer, WriteEndingACountdownOnAirReturnsAtOnceAndItsStopsStillGoOut) {
  struct Case {
    std::string write;
    std::string startsAfterwards;  // the uniqueID the write's own command puts on air, if any
  };
  for (const Case& c : {Case{"", ""}, Case{"#0#100#Weather Missing y#", "weather"}}) {
    SCOPED_TRACE("write '" + c.write + "'");
    ASSERT_NO_FATAL_FAILURE(freshPluginWithCountdownOnAir());
    // The server's report of the start is in: the stop step sends stops only for projects it
    // does not know to be stopped.
    emulator->setReplyDelay(kReplyDelay);
    EXPECT_TRUE(returnsBeforeTheDelayedReply([&] { plugin->setValue(c.write, "CG3ComingNext"); }));
    EXPECT_EQ(host->countLogs(kStopping), 1);
    EXPECT_TRUE(lowerThirdStoppedOnce());
    if (!c.startsAfterwards.empty()) {
      ASSERT_TRUE(eventually(
          [&] { return plugin->cgController()->isProjectWithNamePlaying("Weather"); }, kWait));
      EXPECT_EQ(serverStatus(*emulator, c.startsAfterwards), "Playing");
      const auto log = emulator->requestLog();
      const auto at = [&](const std::string& path) {
        return std::find_if(log.begin(), log.end(),
                            [&](const didi::emulator::RequestRecord& r) { return r.path == path; });
      };
      EXPECT_LT(at("projects/lower-third/stop"), at("projects/" + c.startsAfterwards + "/play"));
      plugin->setValue("", "CG3ComingNext");
      ASSERT_TRUE(eventually(
          [&] { return serverStatus(*emulator, c.startsAfterwards) == "Stopped"; }, kWait));
    }
    plugin.reset();
  }
}
