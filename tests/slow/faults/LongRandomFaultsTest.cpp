// The random fault scenarios at length: twenty restarts, long churn, thirty teardowns.
#include "faults/RandomFaultScenarios.h"

namespace faultkit {

INSTANTIATE_TEST_SUITE_P(Long, RandomFaults,
                         ::testing::Values(RandomFaultLengths{"Long", 20, 400, 30, 20}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace faultkit
