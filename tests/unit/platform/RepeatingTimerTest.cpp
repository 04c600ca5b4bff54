#include "platform/RepeatingTimer.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "platform/TimerScheduler.h"

using didi::ManualTimerScheduler;
using didi::RepeatingTimer;
using namespace std::chrono_literals;

namespace {

using Ms = std::chrono::milliseconds;

const RepeatingTimer::Executor kInline = [](std::function<void()> task) { task(); };

// An executor whose tasks run only when the test says so: a tick is "long" for as long as the
// test keeps it waiting here.
class HeldExecutor {
 public:
  RepeatingTimer::Executor executor() {
    return [this](std::function<void()> task) { tasks_.push_back(std::move(task)); };
  }
  std::size_t pending() const { return tasks_.size(); }
  void runOne() {
    auto task = std::move(tasks_.front());
    tasks_.pop_front();
    task();
  }

 private:
  std::deque<std::function<void()>> tasks_;
};

// Tick times relative to the scheduler's start.
struct TickLog {
  ManualTimerScheduler* clock;
  didi::TimerScheduler::TimePoint start;
  std::vector<Ms> ticks;
  void record() { ticks.push_back(std::chrono::duration_cast<Ms>(clock->now() - start)); }
};

}  // namespace

TEST(ManualTimerScheduler, RunsDueCallbacksInTimeOrderIncludingOnesScheduledOnTheWay) {
  ManualTimerScheduler clock;
  const auto t0 = clock.now();
  std::vector<std::pair<int, Ms>> runs;
  auto at = [&](int tag) {
    return [&, tag] { runs.emplace_back(tag, std::chrono::duration_cast<Ms>(clock.now() - t0)); };
  };
  clock.scheduleAt(t0 + 30ms, at(3));
  clock.scheduleAt(t0 + 10ms, [&] {
    at(1)();
    clock.scheduleAt(t0 + 20ms, at(2));   // falls due inside the same advance
    clock.scheduleAt(t0 + 500ms, at(9));  // does not
  });
  const auto cancelled = clock.scheduleAt(t0 + 15ms, at(99));
  clock.cancel(cancelled);
  clock.advance(100ms);
  EXPECT_EQ(runs, (std::vector<std::pair<int, Ms>>{{1, 10ms}, {2, 20ms}, {3, 30ms}}));
  EXPECT_EQ(clock.now() - t0, 100ms);
  EXPECT_EQ(clock.pendingCount(), 1u);
}

TEST(RepeatingTimer, FirstTickAfterDelayThenOnTheIntervalGrid) {
  ManualTimerScheduler clock;
  TickLog log{&clock, clock.now(), {}};
  auto timer = RepeatingTimer::create(
      100ms, 200ms, 0ms, [&] { log.record(); }, kInline, &clock);
  timer->start();
  clock.advance(99ms);
  EXPECT_TRUE(log.ticks.empty());
  clock.advance(1ms);
  EXPECT_EQ(log.ticks, (std::vector<Ms>{100ms}));
  // Uneven steps must not shift the grid: ticks stay at 100 + n * 200.
  clock.advance(250ms);
  clock.advance(7ms);
  clock.advance(1000ms);
  EXPECT_EQ(log.ticks, (std::vector<Ms>{100ms, 300ms, 500ms, 700ms, 900ms, 1100ms, 1300ms}));
  timer->cancel();
}

TEST(RepeatingTimer, NoTickAfterCancelAndTheHandlerIsReleased) {
  ManualTimerScheduler clock;
  int ticks = 0;
  auto captured = std::make_shared<int>(0);
  std::weak_ptr<int> watch = captured;
  auto timer = RepeatingTimer::create(
      10ms, 10ms, 0ms, [&ticks, captured] { ++ticks; }, kInline, &clock);
  captured.reset();
  timer->start();
  clock.advance(35ms);
  EXPECT_EQ(ticks, 3);
  timer->cancel();
  EXPECT_TRUE(timer->isCancelled());
  EXPECT_TRUE(watch.expired()) << "the handler outlives cancel()";
  EXPECT_EQ(clock.pendingCount(), 0u);
  clock.advance(1000ms);
  EXPECT_EQ(ticks, 3);
  timer->start();  // a cancelled timer stays cancelled
  clock.advance(1000ms);
  EXPECT_EQ(ticks, 3);
}

TEST(RepeatingTimer, CancelFromInsideATickReleasesTheHandlerOnlyAfterItReturns) {
  ManualTimerScheduler clock;
  auto captured = std::make_shared<std::string>("still here");
  std::weak_ptr<std::string> watch = captured;
  std::weak_ptr<RepeatingTimer> self;
  int ticks = 0;
  std::string seenAfterCancel;
  auto timer = RepeatingTimer::create(
      10ms, 10ms, 0ms,
      [&, captured] {
        if (++ticks == 2) {
          self.lock()->cancel();
          seenAfterCancel = *captured;  // the handler must still be alive here
        }
      },
      kInline, &clock);
  self = timer;
  captured.reset();
  timer->start();
  timer.reset();  // the started timer keeps itself alive
  clock.advance(100ms);
  EXPECT_EQ(ticks, 2);
  EXPECT_EQ(seenAfterCancel, "still here");
  EXPECT_TRUE(watch.expired());
  EXPECT_TRUE(self.expired()) << "a cancelled timer nobody holds must go away";
}

TEST(RepeatingTimer, FiringsWhileATickWaitsOrRunsBecomeOneTickNotABacklog) {
  ManualTimerScheduler clock;
  HeldExecutor executor;
  TickLog log{&clock, clock.now(), {}};
  bool longTick = false;
  auto timer = RepeatingTimer::create(
      10ms, 10ms, 0ms,
      [&] {
        log.record();
        if (longTick) {
          longTick = false;
          clock.advance(30ms);  // three firings fall due while this tick runs
        }
      },
      executor.executor(), &clock);
  timer->start();
  clock.advance(10ms);
  ASSERT_EQ(executor.pending(), 1u);
  // The executor is busy: three more firings fall due before the tick gets to run.
  clock.advance(30ms);
  EXPECT_EQ(executor.pending(), 1u) << "a second tick was submitted while one is in flight";
  executor.runOne();
  EXPECT_EQ(executor.pending(), 0u) << "firings before the tick started were run twice";
  EXPECT_EQ(log.ticks, (std::vector<Ms>{40ms}));

  // Now a tick that itself lasts three intervals: exactly one merged tick follows it.
  longTick = true;
  clock.advance(10ms);
  ASSERT_EQ(executor.pending(), 1u);
  executor.runOne();
  ASSERT_EQ(executor.pending(), 1u) << "the firings during the running tick were lost";
  executor.runOne();
  EXPECT_EQ(executor.pending(), 0u) << "the firings were not merged into one tick";
  EXPECT_EQ(log.ticks, (std::vector<Ms>{40ms, 50ms, 80ms}));
  // Back on the grid afterwards.
  clock.advance(10ms);
  ASSERT_EQ(executor.pending(), 1u);
  executor.runOne();
  EXPECT_EQ(log.ticks.back(), 90ms);
  timer->cancel();
}

TEST(RepeatingTimer, TickThatOutlastsSeveralIntervalsIsFollowedByExactlyOneMergedTick) {
  ManualTimerScheduler clock;
  TickLog log{&clock, clock.now(), {}};
  int depth = 0;
  int maxDepth = 0;
  auto timer = RepeatingTimer::create(
      10ms, 10ms, 0ms,
      [&] {
        maxDepth = std::max(maxDepth, ++depth);
        log.record();
        if (log.ticks.size() == 1) clock.advance(35ms);  // a tick that lasts 35 ms
        --depth;
      },
      kInline, &clock);
  timer->start();
  clock.advance(10ms);
  EXPECT_EQ(maxDepth, 1) << "two ticks ran at once";
  EXPECT_EQ(log.ticks, (std::vector<Ms>{10ms, 45ms}));
  clock.advance(5ms);  // the grid goes on at 50 ms
  EXPECT_EQ(log.ticks, (std::vector<Ms>{10ms, 45ms, 50ms}));
  timer->cancel();
}

TEST(RepeatingTimer, CancelledTimerStartsNoTickEvenIfAlreadySubmitted) {
  ManualTimerScheduler clock;
  HeldExecutor executor;
  int ticks = 0;
  auto timer = RepeatingTimer::create(
      10ms, 10ms, 0ms, [&] { ++ticks; }, executor.executor(), &clock);
  timer->start();
  clock.advance(10ms);
  ASSERT_EQ(executor.pending(), 1u);
  timer->cancel();
  executor.runOne();
  EXPECT_EQ(ticks, 0);
}

TEST(RepeatingTimer, OnTheSystemClockAndGlobalQueueTicksNeverOverlap) {
  std::mutex mutex;
  std::condition_variable cv;
  int ticks = 0;
  std::atomic<int> inTick{0};
  std::atomic<bool> overlapped{false};
  auto captured = std::make_shared<int>(0);
  std::weak_ptr<int> watch = captured;
  auto timer = RepeatingTimer::create(1ms, 1ms, 0ms, [&, captured] {
    if (++inTick > 1) overlapped = true;
    std::this_thread::sleep_for(2ms);  // longer than the interval: firings pile up
    --inTick;
    std::lock_guard lock(mutex);
    ++ticks;
    cv.notify_all();
  });
  captured.reset();
  timer->start();
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return ticks >= 5; }));
  }
  timer->cancel();
  timer.reset();
  // A tick may still be finishing on the pool; once it has, the handler is gone.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!watch.expired() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(watch.expired());
  EXPECT_FALSE(overlapped.load());
}
