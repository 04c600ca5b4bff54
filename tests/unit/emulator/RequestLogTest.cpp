// The emulator's request log on its own: a ring of the most recent requests.
#include <gtest/gtest.h>

#include <string>

#include "cg3-emulator/RequestLog.h"

namespace {

using didi::emulator::RequestLog;
using didi::emulator::RequestRecord;

// Only method and target are filled in, because these tests read nothing else.
RequestRecord request(const std::string& target) {
  RequestRecord r;
  r.method = "GET";
  r.target = target;
  return r;
}

TEST(RequestLog, KeepsTheMostRecentRequestsOldestFirstUpToItsCapacity) {
  RequestLog log(2);
  log.add(request("/a"));
  log.add(request("/b"));
  // With capacity 2, adding /c pushes out /a, the oldest record.
  log.add(request("/c"));
  const auto records = log.records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].target, "/b");
  EXPECT_EQ(records[1].target, "/c");
}

TEST(RequestLog, LoweringTheCapacityDropsTheOldestRecordsAtOnce) {
  RequestLog log(10);
  for (const char* target : {"/a", "/b", "/c"}) log.add(request(target));
  // Lowering the capacity from 10 to 1 while three records are held drops /a and /b immediately,
  // not on the next add.
  log.setCapacity(1);
  const auto records = log.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].target, "/c");
  // Counting with an always-true predicate counts every stored record, so the result must match
  // records().
  EXPECT_EQ(log.count([](const RequestRecord&) { return true; }), 1u);
  log.clear();
  EXPECT_TRUE(log.records().empty());
}

}  // namespace
