// The task-queue core under SerialQueue, the global pool, the callback lanes and the SDK's
// threads: order, lanes, waiting, exceptions, thread names and shutdown.
#include "platform/TaskQueue.h"

#include <pthread.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/ConsoleCapture.h"
#include "support/Gate.h"

using didi::TaskQueue;
using namespace std::chrono_literals;

namespace {

// Counts the threads that have ended: each thread that touches it gets a thread_local
// witness whose destructor runs when the thread ends, before a join of it returns.
std::atomic<int> endedThreads{0};
struct EndWitness {
  bool armed = false;
  ~EndWitness() {
    if (armed) ++endedThreads;
  }
};
thread_local EndWitness endWitness;

// Waits until `count` tasks have arrived, each on its own thread of the queue (a task that
// arrives stays until all have), so that every thread of a pool has run one. waitAll returns only
// once every task has left arrive() too: the rendezvous lives on the test's stack, and a worker
// still inside arrive() (re-checking its wait) must not outlive it.
class Rendezvous {
 public:
  explicit Rendezvous(int count) : count_(count) {}
  void arrive() {
    std::unique_lock lock(mutex_);
    ++arrived_;
    cv_.notify_all();
    cv_.wait_for(lock, 10s, [&] { return arrived_ >= count_; });
    ++left_;
    // Under the lock: the waiter may destroy the rendezvous as soon as it sees the last one leave.
    cv_.notify_all();
  }
  bool waitAll() {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, 20s, [&] { return left_ >= count_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  const int count_;
  int arrived_ = 0;
  int left_ = 0;
};

}  // namespace

TEST(TaskQueue, OneThreadQueueRunsTasksInOrderOneAtATimeOnItsOwnThread) {
  TaskQueue queue("test.order");
  std::vector<int> order;
  std::atomic<int> inFlight{0};
  std::atomic<int> maxInFlight{0};
  std::atomic<bool> allOnQueueThread{true};
  constexpr int kTasks = 2000;
  for (int i = 0; i < kTasks; ++i) {
    queue.post([&, i] {
      const int now = ++inFlight;
      int seen = maxInFlight.load();
      while (now > seen && !maxInFlight.compare_exchange_weak(seen, now)) {
      }
      if (!queue.isCurrent()) allOnQueueThread = false;
      order.push_back(i);  // unsynchronised on purpose: TSan flags any overlap
      --inFlight;
    });
  }
  queue.sync([] {});
  ASSERT_EQ(order.size(), static_cast<std::size_t>(kTasks));
  for (int i = 0; i < kTasks; ++i) ASSERT_EQ(order[i], i);
  EXPECT_EQ(maxInFlight.load(), 1);
  EXPECT_TRUE(allOnQueueThread.load());
  EXPECT_FALSE(queue.isCurrent());
}

TEST(TaskQueue, SyncFromOtherThreadsWaitsUntilTheTaskHasRun) {
  TaskQueue queue("test.sync");
  int value = 0;  // written on the queue, read by the callers after sync returns
  std::vector<std::thread> callers;
  std::atomic<int> mismatches{0};
  for (int t = 0; t < 4; ++t) {
    callers.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        int seen = -1;
        queue.sync([&] { seen = ++value; });
        if (seen <= 0) ++mismatches;
      }
    });
  }
  for (auto& c : callers) c.join();
  EXPECT_EQ(mismatches.load(), 0);
  queue.sync([&] { EXPECT_EQ(value, 800); });
}

// A thread shows its queue in a debugger: its name, or the label when it has none, with the
// thread's number in a pool; Linux keeps 15 characters.
TEST(TaskQueue, ThreadsAreNamedForADebugger) {
  const auto threadNames = [](TaskQueue& queue) {
    std::vector<std::string> names(queue.threadCount());
    Rendezvous all(static_cast<int>(names.size()));
    std::mutex mutex;
    for (std::size_t i = 0; i < names.size(); ++i) {
      queue.post([&] {
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        {
          std::lock_guard lock(mutex);
          for (auto& slot : names) {
            if (slot.empty()) {
              slot = name;
              break;
            }
          }
        }
        all.arrive();
      });
    }
    EXPECT_TRUE(all.waitAll());
    queue.sync([] {});
    std::lock_guard lock(mutex);
    std::sort(names.begin(), names.end());
    return names;
  };
  TaskQueue named("com.example.a.long.reverse.dns.label", 1, "cg3-connect");
  EXPECT_EQ(threadNames(named), std::vector<std::string>{"cg3-connect"});
  TaskQueue pool("pool", 2);
  EXPECT_EQ(threadNames(pool), (std::vector<std::string>{"pool-0", "pool-1"}));
  TaskQueue unnamed("com.example.a.long.reverse.dns.label");
  EXPECT_EQ(threadNames(unnamed), std::vector<std::string>{"com.example.a.l"});
}

TEST(TaskQueue, LanesRunEachInOrderAndNeverTwoAtOnceOnThePoolsThreads) {
  TaskQueue pool("test.lanes", 4);
  constexpr int kLanes = 6;
  constexpr int kTasks = 500;
  struct Record {
    std::vector<int> order;  // unsynchronised on purpose: TSan flags any overlap
    std::atomic<int> inFlight{0};
    std::atomic<bool> overlapped{false};
    std::atomic<bool> offPool{false};
  };
  std::vector<Record> records(kLanes);
  std::vector<std::shared_ptr<TaskQueue::Lane>> lanes;
  for (int l = 0; l < kLanes; ++l) lanes.push_back(pool.makeLane());
  std::atomic<int> done{0};
  Gate allDone;
  for (int i = 0; i < kTasks; ++i) {
    for (int l = 0; l < kLanes; ++l) {
      lanes[l]->post([&, l, i] {
        Record& r = records[l];
        if (++r.inFlight > 1) r.overlapped = true;
        if (!pool.isCurrent()) r.offPool = true;
        r.order.push_back(i);
        --r.inFlight;
        if (++done == kLanes * kTasks) allDone.open();
      });
    }
  }
  ASSERT_TRUE(allDone.wait());
  for (int l = 0; l < kLanes; ++l) {
    SCOPED_TRACE(l);
    ASSERT_EQ(records[l].order.size(), static_cast<std::size_t>(kTasks));
    for (int i = 0; i < kTasks; ++i) ASSERT_EQ(records[l].order[i], i);
    EXPECT_FALSE(records[l].overlapped.load());
    EXPECT_FALSE(records[l].offPool.load());
  }
}

TEST(TaskQueue, LaneBlockedInATaskStallsNoOtherLane) {
  TaskQueue pool("test.blocked", 2);
  auto blocked = pool.makeLane();
  auto other = pool.makeLane();
  Gate release;
  Gate blockedStarted;
  std::atomic<bool> blockedLaneRanOn{false};
  blocked->post([&] {
    blockedStarted.open();
    release.wait();
  });
  blocked->post([&] { blockedLaneRanOn = true; });
  ASSERT_TRUE(blockedStarted.wait());
  Gate otherRan;
  other->post([&] { otherRan.open(); });
  EXPECT_TRUE(otherRan.wait()) << "one lane's blocked task stalled another lane";
  EXPECT_FALSE(blockedLaneRanOn.load()) << "a lane ran its next task beside the blocked one";
  release.open();
  pool.sync([] {});  // the pool is still alive and serving
}

TEST(TaskQueue, SyncFromAPoolThreadRunsInlineOnThatThread) {
  // With every thread of the pool waiting in sync, a sync that queued its task would wait for
  // ever; it runs inline instead, on the caller's own thread.
  TaskQueue pool("test.inline", 2);
  Rendezvous bothBusy(2);
  std::atomic<int> ranInline{0};
  std::atomic<int> finished{0};
  Gate bothFinished;
  for (int i = 0; i < 2; ++i) {
    pool.post([&] {
      bothBusy.arrive();
      const auto outer = std::this_thread::get_id();
      pool.sync([&] {
        if (std::this_thread::get_id() == outer) ++ranInline;
      });
      if (++finished == 2) bothFinished.open();
    });
  }
  ASSERT_TRUE(bothFinished.wait()) << "a sync from a pool thread waited for the busy pool";
  EXPECT_EQ(ranInline.load(), 2);
}

TEST(TaskQueue, ThrowingTaskIsLoggedAndTheQueueGoesOn) {
  ConsoleCapture console;
  TaskQueue queue("test.throw");
  bool later = false;
  queue.post([] { throw std::runtime_error("task exploded"); });
  queue.sync([&] { later = true; });
  queue.sync([] { throw std::logic_error("sync exploded"); });
  EXPECT_TRUE(later);
  EXPECT_TRUE(console.contains("task exploded"));
  EXPECT_TRUE(console.contains("sync exploded"));
}

TEST(TaskQueue, ThrowingLaneTaskIsLoggedOnceAndTheLaneGoesOn) {
  ConsoleCapture console;
  TaskQueue pool("test.throw", 2);
  auto lane = pool.makeLane();
  Gate after;
  lane->post([] { throw std::runtime_error("lane task exploded"); });
  lane->post([&] { after.open(); });
  ASSERT_TRUE(after.wait()) << "the lane stopped after a task threw";
  EXPECT_EQ(console.count("lane task exploded"), 1u);
}

TEST(TaskQueue, ShutdownRunsTheTasksAcceptedThenDropsLaterOnesAndReleasesTheirWaiters) {
  ConsoleCapture console;
  TaskQueue queue("test.shutdown", 2);
  std::atomic<int> ran{0};
  Gate started;
  Gate release;
  queue.post([&] {
    started.open();
    release.wait();
  });
  ASSERT_TRUE(started.wait());
  for (int i = 0; i < 100; ++i) queue.post([&] { ++ran; });
  std::thread closer([&] { queue.shutdown(); });
  release.open();
  closer.join();
  EXPECT_EQ(ran.load(), 100) << "tasks accepted before shutdown did not all run";

  // Later tasks are destroyed at once, unrun; a waiter for one returns.
  auto captured = std::make_shared<int>(0);
  std::weak_ptr<int> watch = captured;
  queue.post([&ran, captured] { ++ran; });
  captured.reset();
  EXPECT_TRUE(watch.expired()) << "a dropped task is kept";
  bool syncRan = false;
  queue.sync([&] { syncRan = true; });  // must return
  EXPECT_FALSE(syncRan);
  auto lane = queue.makeLane();
  lane->post([&ran] { ++ran; });
  EXPECT_EQ(ran.load(), 100);
  EXPECT_EQ(console.count("test.shutdown: a task posted after shutdown was dropped"), 1u);
}

TEST(TaskQueue, ShutdownJoinsEveryThread) {
  constexpr int kThreads = 3;
  const int endedBefore = endedThreads.load();
  {
    TaskQueue pool("test.join", kThreads);
    Rendezvous rendezvous(kThreads);
    for (int i = 0; i < kThreads; ++i) {
      pool.post([&] {
        endWitness.armed = true;
        rendezvous.arrive();
      });
    }
    ASSERT_TRUE(rendezvous.waitAll());
    pool.shutdown();
    EXPECT_EQ(endedThreads.load() - endedBefore, kThreads) << "shutdown returned before a join";
  }
}

TEST(TaskQueue, LastOwnerReleasedByItsOwnTaskShutsDownWithoutDeadlockAndRunsWhatItAccepted) {
  auto queue = std::make_shared<TaskQueue>("test.self", 1);
  std::weak_ptr<TaskQueue> watch = queue;
  Gate hold;
  Gate laterRan;
  std::atomic<bool> queueGoneWhenLaterRan{false};
  queue->post([&] { hold.wait(); });
  // Holds the queue: once the test lets go, this task's end destroys it on its own thread.
  queue->post([queue] { queue->shutdown(); });
  queue->post([&] {
    queueGoneWhenLaterRan = watch.expired();
    laterRan.open();
  });
  queue.reset();
  hold.open();
  ASSERT_TRUE(laterRan.wait()) << "a task accepted before the shutdown did not run";
  EXPECT_TRUE(queueGoneWhenLaterRan.load());
}

TEST(TaskQueue, PostAndWaitReturnsWhenTheWrapperIsDroppedUnrun) {
  bool ran = false;
  TaskQueue::postAndWait([](TaskQueue::Task wrapper) { wrapper = nullptr; }, [&] { ran = true; },
                         "test");
  EXPECT_FALSE(ran);
}
