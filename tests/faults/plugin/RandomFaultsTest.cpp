// Short runs of the random fault scenarios (tests/slow/faults runs them at length): restarts of
// the server at random moments, list churn under concurrent host writes, and teardown of the
// plug-in with work in flight. Each prints its seed; CG3_FAULT_SEED=<seed> replays it.
#include <gtest/gtest.h>

#include "faults/FaultScenarios.h"

namespace {

using faultkit::FaultScenarios;
using faultkit::scenarioSeed;

TEST_F(FaultScenarios, ServerRestartedAtRandomMomentsIsRejoinedAndTheTableResynchronised) {
  restartsAtRandomMoments(5, scenarioSeed("restarts"));
}

TEST_F(FaultScenarios, ProjectsChurnWhileFourHostThreadsWriteAndTheCountdownRuns) {
  churnUnderConcurrentWrites(60, scenarioSeed("churn"));
}

TEST_F(FaultScenarios, PluginTornDownAtRandomMomentsWithWorkInFlight) {
  teardownsAtRandomMoments(6, scenarioSeed("teardown"));
}

}  // namespace
