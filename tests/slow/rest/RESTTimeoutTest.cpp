// A CG server that accepts a request and never answers must not hold the caller for ever: the
// request gives up once it has been idle for the 10-second timeout.
#include <chrono>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "cg3-emulator/CG3Emulator.h"
#include "client/RESTCommands.h"

namespace {

class EmulatorREST : public RESTCommands {
 public:
  explicit EmulatorREST(std::int32_t port)
      : RESTCommands([port] {
          return Settings{"127.0.0.1", port, "5807"};
        }) {}
};

// libcurl's CURLE_OPERATION_TIMEDOUT, which the HTTP client reports for an idle timeout.
constexpr int kTimedOut = 28;

TEST(RESTTimeout, SilentServerGivesNoneWithTimeoutErrorAfterIdleTimeout) {
  didi::emulator::CG3Emulator emulator;
  ASSERT_TRUE(emulator.start());
  emulator.setReplyMode(didi::emulator::ReplyMode::BlackHole);
  const EmulatorREST rest(emulator.port());

  didi::Error error;
  const auto started = std::chrono::steady_clock::now();
  const auto record = rest.getProjectDictWithUniqueID("p1", &error);
  const auto waited = std::chrono::steady_clock::now() - started;

  EXPECT_FALSE(record);
  EXPECT_EQ(error.domain, didi::kHTTPErrorDomain);
  EXPECT_EQ(error.code, kTimedOut) << error.localizedDescription;
  // A lower bound only: giving up early would drop replies of a slow but working server.
  EXPECT_GE(waited, std::chrono::milliseconds(9500));
  EXPECT_EQ(emulator.requestLog().size(), 1u) << "the request reached the server once";
}

}  // namespace
