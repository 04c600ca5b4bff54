// A CG server that accepts connections and never answers: a host write that waits for it is
// held no longer than the request's idle timeout, the calls that only queue work (start, stop,
// settings, coming-next commands) return while such a write is still held, and the countdown's
// ticks keep coming for decisions that send nothing.
#include <chrono>
#include <future>
#include <string>

#include <gtest/gtest.h>

#include "cg3-emulator/CG3Emulator.h"
#include "faults/FaultScenarios.h"
#include "support/LocalEmulator.h"

namespace {

using didi::emulator::ReplyMode;
using faultkit::FaultScenarios;
using namespace std::chrono_literals;

TEST_F(FaultScenarios, BlackHoledServerHoldsNoQueuingCallAndTheTicksGoOn) {
  ASSERT_NO_FATAL_FAILURE(connectWithSecret());
  host->setPlayback(0, 100);
  // Armed far from its window: its ticks read the playback status and send nothing.
  plugin->setValue("#5000#10#Weather Temperature 1#", "CG3ComingNext");
  emulator->setReplyMode(ReplyMode::BlackHole);
  emulator->clearRequestLog();
  auto write =
      std::async(std::launch::async, [&] { plugin->setValue("On", "CG3Project Weather"); });
  ASSERT_TRUE(
      eventually([&] { return countRequests(*emulator, "GET", "projects/weather/play") == 1; }));

  // The write is held for the request's idle timeout (10 s); meanwhile the countdown ticks.
  const int reads = host->statusReads();
  EXPECT_TRUE(eventually([&] { return host->statusReads() >= reads + 5; }, 30s));
  auto queuing = std::async(std::launch::async, [&] {
    plugin->setValue("#6000#10#Weather Temperature 2#", "CG3ComingNext");
    plugin->setValue("", "CG3ComingNext");
    plugin->stop();
    plugin->startAndSetCurrentValuesToDefaults(false);
    plugin->setDefaultSettings(secretSettings());
  });
  // Whichever returns first: the queuing calls must not wait behind the held write.
  ASSERT_TRUE(eventually(
      [&] {
        return queuing.wait_for(0s) == std::future_status::ready ||
               write.wait_for(0s) == std::future_status::ready;
      },
      30s));
  EXPECT_EQ(queuing.wait_for(0s), std::future_status::ready)
      << "a queuing call waited for the black-holed server";
  EXPECT_NE(write.wait_for(0s), std::future_status::ready)
      << "the write returned before the idle timeout: the server was not holding it";

  // The server answers again, and dropping the held connections ends the write (and any check
  // still held) at once, whether its request was answered late or failed.
  emulator->setReplyMode(ReplyMode::Normal);
  emulator->dropAllConnections();
  EXPECT_EQ(write.wait_for(30s), std::future_status::ready);
  ASSERT_TRUE(connected());
  EXPECT_TRUE(tableMatchesServer());
}

}  // namespace
