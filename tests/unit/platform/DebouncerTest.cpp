#include "platform/Debouncer.h"

#include <chrono>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "platform/TimerScheduler.h"

using didi::Debouncer;
using didi::ManualTimerScheduler;
using namespace std::chrono_literals;

namespace {

// The actions, timed on the manual clock, run where the executor puts them: at once.
struct Runs {
  ManualTimerScheduler clock;
  const didi::TimerScheduler::TimePoint start = clock.now();
  std::vector<std::chrono::milliseconds> at;
  Debouncer debouncer{
      clock, [](std::function<void()> task) { task(); }, 1s,
      [this] {
        at.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - start));
      }};
};

}  // namespace

TEST(Debouncer, OneRunPerBurstAQuietWhileAfterItsLastNote) {
  Runs g;
  // A burst of notes 300 ms apart: nothing until a second has passed since the last one.
  for (int i = 0; i < 5; ++i) {
    g.debouncer.note();
    g.clock.advance(300ms);
  }
  EXPECT_TRUE(g.at.empty());
  g.clock.advance(699ms);
  EXPECT_TRUE(g.at.empty());
  g.clock.advance(1ms);
  EXPECT_EQ(g.at, std::vector<std::chrono::milliseconds>{2200ms});
  EXPECT_EQ(g.clock.pendingCount(), 0u);  // at rest, no timer keeps running

  // The next burst gets its own run.
  g.debouncer.note();
  g.clock.advance(5s);
  EXPECT_EQ(g.at, (std::vector<std::chrono::milliseconds>{2200ms, 3200ms}));
}

TEST(Debouncer, NothingRunsAfterShutdown) {
  Runs g;
  g.debouncer.note();
  g.debouncer.shutdown();
  EXPECT_EQ(g.clock.pendingCount(), 0u);
  g.debouncer.note();
  g.clock.advance(5s);
  EXPECT_TRUE(g.at.empty());
}
