// The runtime's parts and its shutdown, on runtimes of the tests' own (the process's runtime
// serves every other test and is never shut down here).
#include "platform/Runtime.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "net/CallbackPool.h"
#include "platform/MainThreadExecutor.h"
#include "platform/TaskQueue.h"
#include "platform/TimerScheduler.h"
#include "support/ConsoleCapture.h"
#include "support/Gate.h"

using didi::Runtime;
using didi::TaskQueue;
using namespace std::chrono_literals;

TEST(Runtime, TheProcessRuntimeIsOneObject) {
  EXPECT_EQ(&Runtime::instance(), &Runtime::instance());
  EXPECT_EQ(&Runtime::instance().globalQueue(), &Runtime::instance().globalQueue());
}

TEST(Runtime, WorkPostedBeforeShutdownRunsAndWorkPostedAfterIsDroppedWithoutWaiting) {
  ConsoleCapture console;
  Runtime runtime;
  Gate ranGlobal;
  Gate ranMain;
  runtime.globalQueue().post([&] { ranGlobal.open(); });
  runtime.mainThread().post([&] { ranMain.open(); });
  ASSERT_TRUE(ranGlobal.wait());
  ASSERT_TRUE(ranMain.wait());
  runtime.shutdown();

  auto captured = std::make_shared<int>(0);
  std::weak_ptr<int> watch = captured;
  bool ran = false;
  runtime.globalQueue().post([&ran, captured] { ran = true; });
  runtime.mainThread().post([&ran, captured] { ran = true; });
  // A waiter for a dropped task returns at once.
  TaskQueue::postAndWait([&](TaskQueue::Task task) { runtime.mainThread().post(std::move(task)); },
                         [&ran] { ran = true; }, "test");
  captured.reset();
  EXPECT_TRUE(watch.expired()) << "a dropped task is kept";
  EXPECT_FALSE(ran);
  EXPECT_TRUE(console.contains("didi.global: a task posted after shutdown was dropped"));
  EXPECT_TRUE(console.contains("didi.main: a task posted after shutdown was dropped"));
}

TEST(Runtime, ShutdownDropsThePendingTimerCallbacksAndTimersAcceptNoneAfter) {
  Runtime runtime;
  didi::TimerScheduler& timers = runtime.timers();
  auto captured = std::make_shared<int>(0);
  std::weak_ptr<int> watch = captured;
  bool ran = false;
  timers.scheduleAt(timers.now() + 1h, [&ran, captured] { ran = true; });
  captured = std::make_shared<int>(0);
  std::weak_ptr<int> later = captured;
  ASSERT_FALSE(watch.expired());
  runtime.shutdown();
  EXPECT_TRUE(watch.expired()) << "a pending callback outlives the shutdown";
  timers.scheduleAt(timers.now(), [&ran, captured] { ran = true; });
  captured.reset();
  EXPECT_TRUE(later.expired()) << "a callback scheduled after shutdown is kept";
  EXPECT_FALSE(ran);
}

TEST(Runtime, PartFirstAskedForAfterShutdownAcceptsNothing) {
  Runtime runtime;
  runtime.shutdown();
  bool ran = false;
  runtime.ioQueue().sync([&] { ran = true; });  // returns: the task is dropped
  didi::net::CallbackPool::of(runtime).makeLane()->post([&] { ran = true; });
  runtime.globalQueue().sync([&] { ran = true; });
  runtime.shutdown();  // a second call is harmless
  EXPECT_FALSE(ran);
}

TEST(Runtime, ShutdownCalledFromATaskOfItsOwnPoolReturns) {
  auto runtime = std::make_unique<Runtime>();
  Gate timersStarted;
  runtime->timers().scheduleAt(runtime->timers().now(), [&] { timersStarted.open(); });
  ASSERT_TRUE(timersStarted.wait());
  Gate done;
  runtime->globalQueue().post([&] {
    runtime->shutdown();
    done.open();
  });
  ASSERT_TRUE(done.wait()) << "shutdown from the global pool's own thread deadlocked";
  bool ran = false;
  runtime->globalQueue().sync([&] { ran = true; });
  EXPECT_FALSE(ran);
  runtime.reset();  // the pool thread that shut it down ends by itself
}

// The parts a higher layer keeps in the runtime (the network layer's callback lanes, its HTTP
// client) are one per type, made on first use, and stopped by shutdown at their stage, after
// the runtime's own parts of that stage: a worker pool after the global pool, before the I/O
// thread.
TEST(Runtime, HigherLayersPartsAreOnePerTypeAndStopAtTheirStage) {
  static std::vector<std::string> stopped;
  stopped.clear();
  struct WorkerPart {
    void shutdown() { stopped.push_back("worker"); }
  };
  struct IoPart {
    void shutdown() { stopped.push_back("io"); }
  };
  struct NoThreads {};  // nothing to stop
  Runtime runtime;
  int made = 0;
  auto& worker = runtime.part<WorkerPart>(Runtime::ShutdownStage::Workers, [&] {
    ++made;
    return std::make_unique<WorkerPart>();
  });
  auto& again = runtime.part<WorkerPart>(Runtime::ShutdownStage::Workers, [&] {
    ++made;
    return std::make_unique<WorkerPart>();
  });
  EXPECT_EQ(&worker, &again);
  EXPECT_EQ(made, 1);
  runtime.part<IoPart>(Runtime::ShutdownStage::Io, [] { return std::make_unique<IoPart>(); });
  runtime.part<NoThreads>(Runtime::ShutdownStage::Workers,
                          [] { return std::make_unique<NoThreads>(); });
  // The global pool is stopped before the worker part: work posted to it still runs.
  Gate ranGlobal;
  runtime.globalQueue().post([&] {
    stopped.push_back("global task");
    ranGlobal.open();
  });
  ASSERT_TRUE(ranGlobal.wait());
  runtime.shutdown();
  EXPECT_EQ(stopped, (std::vector<std::string>{"global task", "worker", "io"}));
  // Asked for after shutdown: made, and stopped at once.
  struct Late {
    void shutdown() { stopped.push_back("late"); }
  };
  runtime.part<Late>(Runtime::ShutdownStage::Timers, [] { return std::make_unique<Late>(); });
  EXPECT_EQ(stopped.back(), "late");
}
