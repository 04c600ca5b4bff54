// Against a black-holed CG server every host write returns once the request's 10-second idle
// timeout has passed, and a stop's disconnect waits no longer than that for the countdown's stop
// requests (the bounds below are that timeout plus a margin for a loaded machine).
#include <atomic>
#include <chrono>
#include <future>

#include <gtest/gtest.h>

#include "cg3-emulator/CG3Emulator.h"
#include "faults/FaultScenarios.h"
#include "platform/Observable.h"
#include "support/LocalEmulator.h"

namespace {

using didi::emulator::ReplyMode;
using faultkit::FaultScenarios;
using namespace std::chrono_literals;

TEST_F(FaultScenarios, EveryHostWriteToABlackHoledServerReturnsAfterTheIdleTimeout) {
  ASSERT_NO_FATAL_FAILURE(connectWithSecret());
  emulator->setReplyMode(ReplyMode::BlackHole);
  auto project =
      std::async(std::launch::async, [&] { plugin->setValue("On", "CG3Project Weather"); });
  auto text =
      std::async(std::launch::async, [&] { plugin->setValue("held", "CG3Text Lower_Third Name"); });
  EXPECT_EQ(project.wait_for(25s), std::future_status::ready);
  EXPECT_EQ(text.wait_for(25s), std::future_status::ready);
  EXPECT_TRUE(
      host->hasLog("CG3Plugin: Failed to start project 'Weather' Error:'The request timed out"));
  EXPECT_TRUE(host->hasLog("CG3Plugin: Failed to setValue:held to textField:Name"));
  emulator->setReplyMode(ReplyMode::Normal);
  emulator->dropAllConnections();
  ASSERT_TRUE(connected());
  EXPECT_TRUE(tableMatchesServer());
}

// Two projects on air and a server that answers no project command: the countdown's stop
// requests would hold the connection queue for twice the idle timeout one after the other. The
// disconnect lets them through for at most one idle timeout, then closes; work queued behind it
// (a version check here, which the server still answers) runs then.
TEST_F(FaultScenarios, StopsDisconnectWaitsForTheCountdownsRequestsAtMostTheIdleTimeout) {
  ASSERT_NO_FATAL_FAILURE(connectWithSecret());
  host->setPlayback(5, 95);
  plugin->setValue("#0#100#Lower_Third Name x#Weather Temperature y#", "CG3ComingNext");
  plugin->comingNextCountdown().updateComingNext();
  ASSERT_TRUE(eventually([&] {
    return plugin->cgController()->isProjectWithNamePlaying("Lower_Third") &&
           plugin->cgController()->isProjectWithNamePlaying("Weather");
  }));
  emulator->setReplyMode(ReplyMode::BlackHole, "projects/");
  emulator->clearRequestLog();
  const auto controller = plugin->cgController();
  std::atomic<bool> versionChecked{false};
  const auto observation =
      controller->addObserver("serverVersion", [&](const didi::Change&) { versionChecked = true; });
  const auto stopped = std::chrono::steady_clock::now();
  plugin->stop();
  controller->checkServerVersion();
  ASSERT_TRUE(eventually([&] { return versionChecked.load(); }, 30s));
  const auto held = std::chrono::steady_clock::now() - stopped;
  EXPECT_LT(held, 15s) << "the disconnect waited for more than one idle timeout";
  // It did let the first stop request through: the server was asked.
  EXPECT_GE(countRequests(*emulator, "GET", "projects/lower-third/stop") +
                countRequests(*emulator, "GET", "projects/weather/stop"),
            1);
  emulator->setReplyMode(ReplyMode::Normal);
  emulator->dropAllConnections();
}

}  // namespace
