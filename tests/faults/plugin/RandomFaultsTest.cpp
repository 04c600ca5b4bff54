// The random fault scenarios, short (tests/slow/faults runs them at length).
#include "faults/RandomFaultScenarios.h"

namespace faultkit {

INSTANTIATE_TEST_SUITE_P(Short, RandomFaults,
                         ::testing::Values(RandomFaultLengths{"Short", 5, 60, 6, 4}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace faultkit
