// The random fault scenarios at length: twenty restarts, long churn, many teardowns.
#include <gtest/gtest.h>

#include "faults/FaultScenarios.h"

namespace {

using faultkit::FaultScenarios;
using faultkit::scenarioSeed;

TEST_F(FaultScenarios, TwentyRestartsInARowAtRandomMoments) {
  restartsAtRandomMoments(20, scenarioSeed("restarts"));
}

TEST_F(FaultScenarios, LongChurnWhileFourHostThreadsWriteAndTheCountdownRuns) {
  churnUnderConcurrentWrites(400, scenarioSeed("churn"));
}

TEST_F(FaultScenarios, ThirtyTeardownsAtRandomMoments) {
  teardownsAtRandomMoments(30, scenarioSeed("teardown"));
}

}  // namespace
