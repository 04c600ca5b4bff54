// Against a black-holed CG server every host write returns once the request's 10-second idle
// timeout has passed (the bound below is that timeout plus a margin for a loaded machine).
#include <chrono>
#include <future>

#include <gtest/gtest.h>

#include "cg3-emulator/CG3Emulator.h"
#include "faults/FaultScenarios.h"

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

}  // namespace
