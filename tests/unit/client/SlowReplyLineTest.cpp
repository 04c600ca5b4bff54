// The console line a slow request to the CG server gets: only beyond half a second, naming the
// method and the endpoint's path with its duration, never the query (which may hold the
// password).
#include <chrono>
#include <optional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "client/RESTCommands.h"

namespace {

using std::chrono::milliseconds;

// One row of the table: `relativeURL` is given as the caller passes it, query included, `answered`
// tells a reply from a failure, and `expected` is std::nullopt when no line is due.
struct SlowReplyCase {
  const char* name;
  const char* method;
  const char* relativeURL;
  milliseconds took;
  bool answered;
  std::optional<std::string> expected;
};

// gtest finds this overload by argument-dependent lookup and prints only the case name instead of
// the struct's raw bytes.
void PrintTo(const SlowReplyCase& c, std::ostream* os) {
  *os << c.name;
}

class SlowReplyLine : public ::testing::TestWithParam<SlowReplyCase> {};

TEST_P(SlowReplyLine, NamesPathAndDurationOnlyBeyondTheThreshold) {
  const auto& c = GetParam();
  // slowReplyLine is called directly, with no request made, so each row checks only the text built
  // from the four values.
  EXPECT_EQ(RESTCommands::slowReplyLine(c.method, c.relativeURL, c.took, c.answered), c.expected);
}

// 500 ms gives nothing and 501 ms a line, so only durations strictly above 500 ms count, for
// failures as well as replies; the path gains a leading "/", loses everything from "?" on and
// keeps its percent-escapes, and a failure says "failed after" instead of "took". The last lambda
// names each instance after its row.
INSTANTIATE_TEST_SUITE_P(
    Table, SlowReplyLine,
    ::testing::Values(
        SlowReplyCase{"FastReply", "GET", "projects", milliseconds(12), true, std::nullopt},
        SlowReplyCase{"ExactlyAtThreshold", "GET", "projects", milliseconds(500), true,
                      std::nullopt},
        SlowReplyCase{"JustBeyond", "GET", "projects", milliseconds(501), true,
                      "Slow reply from the CG server: GET /projects took 501 ms"},
        SlowReplyCase{"QueryWithPasswordLeftOut", "GET", "projects/p%2F1/play?password=s3cr%26t",
                      milliseconds(812), true,
                      "Slow reply from the CG server: GET /projects/p%2F1/play took 812 ms"},
        SlowReplyCase{"PutWithQuery", "PUT", "projects/p1/items/i1?password=x", milliseconds(900),
                      true, "Slow reply from the CG server: PUT /projects/p1/items/i1 took 900 ms"},
        SlowReplyCase{"IdsQueryLeftOut", "GET", "projects?uids=a,b", milliseconds(700), true,
                      "Slow reply from the CG server: GET /projects took 700 ms"},
        SlowReplyCase{"FailureAfterTimeout", "GET", "authenticate?password=x", milliseconds(10003),
                      false,
                      "Slow reply from the CG server: GET /authenticate failed after 10003 ms"},
        SlowReplyCase{"FastFailureSaysNothing", "GET", "version", milliseconds(3), false,
                      std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
