// The timer thread on the steady clock. No test waits for time to pass: callbacks are due at
// once (scheduled in the past) or never (an hour ahead).
#include "platform/SystemTimerScheduler.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "support/Gate.h"

using didi::SystemTimerScheduler;
using namespace std::chrono_literals;

TEST(SystemTimerScheduler, RunsDueCallbacksInTimeOrderAndEqualTimesInTheOrderScheduled) {
  SystemTimerScheduler timers;
  const auto t0 = timers.now();
  Gate blocking;
  Gate release;
  // Holds the timer thread, so that everything below is pending before any of it runs.
  timers.scheduleAt(t0 - 2h, [&] {
    blocking.open();
    release.wait();
  });
  ASSERT_TRUE(blocking.wait());
  std::mutex mutex;
  std::vector<int> order;
  Gate allRan;
  auto record = [&](int tag) {
    return [&, tag] {
      std::lock_guard lock(mutex);
      order.push_back(tag);
      if (order.size() == 5) allRan.open();
    };
  };
  timers.scheduleAt(t0 - 10min, record(3));
  timers.scheduleAt(t0 - 30min, record(1));
  timers.scheduleAt(t0 - 20min, record(2));
  timers.scheduleAt(t0 - 10min, record(4));  // the same time as 3: after it
  timers.cancel(timers.scheduleAt(t0 - 15min, record(99)));
  timers.scheduleAt(t0 - 5min, record(5));
  release.open();
  ASSERT_TRUE(allRan.wait());
  std::lock_guard lock(mutex);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4, 5}));
}

TEST(SystemTimerScheduler, CallbackDueEarlierThanThePendingOneIsNotHeldBackByIt) {
  SystemTimerScheduler timers;
  bool farRan = false;
  timers.scheduleAt(timers.now() + 1h, [&] { farRan = true; });
  Gate nearRan;
  timers.scheduleAt(timers.now(), [&] { nearRan.open(); });
  EXPECT_TRUE(nearRan.wait()) << "the timer stayed armed for the later callback";
  timers.shutdown();
  EXPECT_FALSE(farRan);
}

TEST(SystemTimerScheduler, CancelledCallbackNeverRunsAndIsReleased) {
  SystemTimerScheduler timers;
  auto captured = std::make_shared<int>(0);
  std::weak_ptr<int> watch = captured;
  const auto id = timers.scheduleAt(timers.now() + 1h, [captured] {});
  captured.reset();
  ASSERT_FALSE(watch.expired());
  timers.cancel(id);
  EXPECT_TRUE(watch.expired());
}
