#pragma once
// The random fault scenarios, at the lengths a suite gives them: restarts of the server at
// random moments, list churn under concurrent host writes, teardown of the plug-in with work
// in flight, and failures of either server of a main and backup pair. The faults suite runs them
// short, the slow suite at length (each instantiates RandomFaults with its lengths). Each prints
// its seed; CG3_FAULT_SEED=<seed> replays it.
#include <ostream>

#include <gtest/gtest.h>

#include "faults/FaultScenarios.h"

namespace faultkit {

struct RandomFaultLengths {
  const char* name;
  int restarts;      // server restarts
  int churnRounds;   // changes to the server's projects
  int teardowns;     // plug-ins torn down
  int pairRestarts;  // failures of one server of a main and backup pair
};

inline void PrintTo(const RandomFaultLengths& lengths, std::ostream* os) {
  *os << lengths.name;
}

class RandomFaults : public FaultScenarios,
                     public ::testing::WithParamInterface<RandomFaultLengths> {};

TEST_P(RandomFaults, ServerRestartedAtRandomMomentsIsRejoinedAndTheTableResynchronised) {
  restartsAtRandomMoments(GetParam().restarts, scenarioSeed("restarts"));
}

TEST_P(RandomFaults, ProjectsChurnWhileFourHostThreadsWriteAndTheCountdownRuns) {
  churnUnderConcurrentWrites(GetParam().churnRounds, scenarioSeed("churn"));
}

TEST_P(RandomFaults, PluginTornDownAtRandomMomentsWithWorkInFlight) {
  teardownsAtRandomMoments(GetParam().teardowns, scenarioSeed("teardown"));
}

TEST_P(RandomFaults, EitherServerOfAPairFailsAtRandomMomentsAndBothEndWithTheLastWrites) {
  pairRestartsAtRandomMoments(GetParam().pairRestarts, scenarioSeed("pair"));
}

// The same with the backup holding the show under unique IDs of its own: each server gets its
// commands with its own IDs.
TEST_P(RandomFaults, EitherServerOfAPairWithItsOwnUniqueIDsFailsAndBothEndWithTheLastWrites) {
  pairRestartsAtRandomMoments(GetParam().pairRestarts, scenarioSeed("pair-ids"), "b-");
}

// With the restore option on, a server that fails comes back as a crashed one does, and each
// round ends with both servers holding the host's last writes, with no write or step for it.
TEST_P(RandomFaults, EitherServerOfAPairRestartsAfreshAndIsRestoredToTheLastWrites) {
  pairRestartsAtRandomMoments(GetParam().pairRestarts, scenarioSeed("pair-restore"), "b-",
                              /*restore=*/true);
}

}  // namespace faultkit
