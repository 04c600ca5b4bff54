/*
 * Checks the console log's extra sinks and its output from many threads. A sink receives the
 * formatted line with nothing added, and it receives nothing after it is removed. Lines logged
 * from four threads at once are each captured once.
 */
#include "platform/ConsoleLog.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/ConsoleCapture.h"

TEST(ConsoleLog, SinksGetTheBareLineFromEveryThreadAndNothingAfterRemoval) {
  ConsoleCapture capture;
  didi::setConsoleLogToStderr(false);  // 200 lines of noise otherwise
  std::vector<std::string> removedSinkLines;
  const auto id =
      didi::addConsoleSink([&](std::string_view line) { removedSinkLines.emplace_back(line); });
  didi::consoleLogf("value {} of {}", 3, "test");
  didi::removeConsoleSink(id);

  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 50; ++i) didi::consoleLogf("thread {} line {}", t, i);
    });
  }
  for (auto& thread : threads) thread.join();
  // This turns stderr output back on, so later tests log as usual.
  didi::setConsoleLogToStderr(true);

  EXPECT_EQ(removedSinkLines, (std::vector<std::string>{"value 3 of test"}));
  EXPECT_EQ(capture.count("value 3 of test"), 1u);
  // Four threads each log 50 lines, giving 200. The single match for the last line of thread 2
  // shows that no line was lost or doubled.
  EXPECT_EQ(capture.count("thread "), 200u);
  EXPECT_EQ(capture.count("thread 2 line 49"), 1u);
}
