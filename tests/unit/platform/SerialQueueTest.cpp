#include "platform/SerialQueue.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/ConsoleCapture.h"
#include "support/Gate.h"

using didi::SerialQueue;
using namespace std::chrono_literals;

TEST(SerialQueue, RunsTasksInOrderOneAtATimeOnItsOwnThread) {
  SerialQueue queue("test.order");
  std::vector<int> order;
  std::atomic<int> inFlight{0};
  std::atomic<int> maxInFlight{0};
  std::atomic<bool> allOnQueueThread{true};
  constexpr int kTasks = 2000;
  for (int i = 0; i < kTasks; ++i) {
    queue.async([&, i] {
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

TEST(SerialQueue, SyncFromItsOwnThreadRunsInlineInsteadOfDeadlocking) {
  SerialQueue queue("test.inline");
  std::vector<std::string> steps;
  queue.sync([&] {
    steps.push_back("outer");
    queue.sync([&] { steps.push_back("inner"); });
    steps.push_back("after inner");
  });
  EXPECT_EQ(steps, (std::vector<std::string>{"outer", "inner", "after inner"}));
}

TEST(SerialQueue, SyncFromOtherThreadsWaitsUntilTheTaskHasRun) {
  SerialQueue queue("test.sync");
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

TEST(SerialQueue, DestructorRunsTheTasksAlreadyQueued) {
  std::atomic<int> ran{0};
  Gate started;
  Gate release;
  {
    SerialQueue queue("test.drain");
    queue.async([&] {
      started.open();
      release.wait();
    });
    for (int i = 0; i < 100; ++i) queue.async([&] { ++ran; });
    ASSERT_TRUE(started.wait());
    release.open();
  }
  EXPECT_EQ(ran.load(), 100);
}

TEST(SerialQueue, LastOwnerReleasedByOwnTaskNeitherDeadlocksNorLosesLaterTasks) {
  struct Owner {
    SerialQueue queue{"test.owner"};
    std::atomic<bool>* destroyedOnQueue = nullptr;
    ~Owner() { destroyedOnQueue->store(queue.isCurrent()); }
  };
  std::atomic<bool> destroyedOnQueue{false};
  std::atomic<int> laterTasks{0};
  Gate ownerDropped;
  Gate allDone;

  auto owner = std::make_shared<Owner>();
  owner->destroyedOnQueue = &destroyedOnQueue;
  // The first task holds the owner until the test has let go of it, so the owner (and with it
  // the queue) is destroyed on the queue's own thread when that task is released.
  owner->queue.async([keep = owner, &ownerDropped] { ownerDropped.wait(); });
  for (int i = 0; i < 3; ++i) {
    owner->queue.async([&laterTasks, &allDone] {
      if (++laterTasks == 3) allDone.open();
    });
  }
  owner.reset();
  ownerDropped.open();

  ASSERT_TRUE(allDone.wait()) << "tasks queued after the owner's last task never ran";
  EXPECT_TRUE(destroyedOnQueue.load());
  EXPECT_EQ(laterTasks.load(), 3);
}

TEST(SerialQueue, ThrowingTaskIsLoggedAndTheQueueGoesOn) {
  ConsoleCapture console;
  SerialQueue queue("test.throw");
  bool later = false;
  queue.async([] { throw std::runtime_error("task exploded"); });
  queue.sync([&] { later = true; });
  queue.sync([] { throw std::logic_error("sync exploded"); });
  EXPECT_TRUE(later);
  EXPECT_TRUE(console.contains("task exploded"));
  EXPECT_TRUE(console.contains("sync exploded"));
}
