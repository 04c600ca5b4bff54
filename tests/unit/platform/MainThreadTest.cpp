#include "platform/MainThread.h"

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/ConsoleCapture.h"
#include "support/MainThreadRunner.h"

using namespace std::chrono_literals;

namespace {

// Every test leaves the process with no host executor installed.
class MainThread : public ::testing::Test {
 protected:
  void SetUp() override { didi::uninstallMainThreadExecutor(); }
  void TearDown() override { didi::uninstallMainThreadExecutor(); }
};

}  // namespace

TEST_F(MainThread, WithoutAHostTheSdkRunsItsOwnMainThreadSoNothingHangs) {
  EXPECT_FALSE(didi::isMainThread());
  std::thread::id ranOn;
  bool wasMain = false;
  didi::performAndWait([&] {
    ranOn = std::this_thread::get_id();
    wasMain = didi::isMainThread();
  });
  EXPECT_NE(ranOn, std::this_thread::get_id());
  EXPECT_TRUE(wasMain);

  std::promise<std::thread::id> async;
  didi::asyncMain([&] { async.set_value(std::this_thread::get_id()); });
  auto future = async.get_future();
  ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(future.get(), ranOn);
}

TEST_F(MainThread, PerformAndWaitOnTheMainThreadRunsInline) {
  // Nested waits would deadlock if the inner one queued instead of running inline: once on the
  // SDK's own main thread, once on a host loop.
  for (int round = 0; round < 2; ++round) {
    std::optional<MainThreadRunner> runner;
    if (round == 1) runner.emplace();
    std::vector<int> steps;
    didi::performAndWait([&] {
      steps.push_back(1);
      didi::performAndWait([&] { steps.push_back(2); });
      steps.push_back(3);
    });
    EXPECT_EQ(steps, (std::vector<int>{1, 2, 3})) << "round " << round;
  }
}

TEST_F(MainThread, PerformAndWaitFromManyThreadsRunsEachTaskOnThePumpedLoop) {
  didi::MainLoop loop;
  loop.install();
  ASSERT_TRUE(didi::isMainThread());
  const auto mainId = std::this_thread::get_id();

  constexpr int kThreads = 4;
  constexpr int kCalls = 50;
  int counter = 0;  // touched only on the main thread
  std::atomic<int> offMain{0};
  std::atomic<int> finished{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kCalls; ++i) {
        int seen = 0;
        didi::performAndWait([&] {
          if (std::this_thread::get_id() != mainId || !didi::isMainThread()) ++offMain;
          seen = ++counter;
        });
        if (seen == 0) ++offMain;  // returned before its task ran
      }
      ++finished;
    });
  }
  EXPECT_TRUE(loop.runUntil([&] { return finished.load() == kThreads; }, 10s));
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, kThreads * kCalls);
  EXPECT_EQ(offMain.load(), 0);
  loop.uninstall();
  EXPECT_FALSE(didi::isMainThread());
}

TEST_F(MainThread, ThrowingTaskIsLoggedAndDoesNotReachTheCaller) {
  ConsoleCapture console;
  MainThreadRunner runner;
  EXPECT_NO_THROW(didi::performAndWait([] { throw std::runtime_error("main task exploded"); }));
  didi::performAndWait([] {
    EXPECT_NO_THROW(didi::performAndWait([] { throw std::runtime_error("inline task exploded"); }));
  });
  EXPECT_TRUE(console.contains("main task exploded"));
  EXPECT_TRUE(console.contains("inline task exploded"));
}

TEST_F(MainThread, DestroyedLoopStillRunsTheTasksItHeld) {
  std::optional<didi::MainLoop> loop(std::in_place);
  std::promise<void> posted;
  auto postedFuture = posted.get_future();
  // A host executor that only queues into the loop, so the test knows the task is there.
  didi::installMainThreadExecutor(
      [&](didi::MainTask task) {
        loop->post(std::move(task));
        posted.set_value();
      },
      std::this_thread::get_id());

  std::atomic<bool> ran{false};
  auto waiter = std::async(std::launch::async, [&] { didi::performAndWait([&] { ran = true; }); });
  ASSERT_EQ(postedFuture.wait_for(10s), std::future_status::ready);
  didi::uninstallMainThreadExecutor();
  loop.reset();  // never pumped: the destructor runs what it holds
  ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready) << "performAndWait hangs";
  EXPECT_TRUE(ran.load());
}

TEST_F(MainThread, UninstallingALoopNeverStrandsAPerformAndWait) {
  // Callers keep waiting on the main thread while loops come and go; each call must return
  // whether its task landed in a loop that is then uninstalled or on the SDK's own thread.
  std::atomic<bool> stop{false};
  std::atomic<int> completed{0};
  auto caller = std::async(std::launch::async, [&] {
    while (!stop.load()) {
      didi::performAndWait([] {});
      ++completed;
    }
  });
  for (int round = 0; round < 50; ++round) {
    didi::MainLoop loop;
    loop.install();
    const int before = completed.load();
    loop.runUntil([&] { return completed.load() > before; }, 10s);
    if (round % 2 == 0) {
      loop.uninstall();  // on the loop's thread: leftovers run here
    } else {
      std::thread([&] { loop.uninstall(); }).join();  // elsewhere: handed on
    }
  }
  stop = true;
  ASSERT_EQ(caller.wait_for(10s), std::future_status::ready) << "performAndWait hangs";
  EXPECT_GT(completed.load(), 0);
}

TEST_F(MainThread, MainThreadRunnerIsTheMainThreadWhileItLives) {
  std::thread::id runnerId;
  {
    MainThreadRunner runner;
    runnerId = runner.threadId();
    std::thread::id ranOn;
    didi::performAndWait([&] { ranOn = std::this_thread::get_id(); });
    EXPECT_EQ(ranOn, runnerId);
  }
  // Afterwards the SDK's own main thread serves again. (Its id may equal the runner's: a
  // finished thread's id can be reused, so only where the task ran is checked.)
  bool afterOnMain = false;
  std::thread::id after;
  didi::performAndWait([&] {
    afterOnMain = didi::isMainThread();
    after = std::this_thread::get_id();
  });
  EXPECT_TRUE(afterOnMain);
  EXPECT_NE(after, std::this_thread::get_id());
}
