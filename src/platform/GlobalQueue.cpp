#include "platform/GlobalQueue.h"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/ConsoleLog.h"

namespace didi {
namespace {

constexpr int kWorkerCount = 4;

struct GlobalPool {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> tasks;
  bool started = false;
};

// The pool lives as long as the process: it is never destroyed and its workers are detached,
// so a task still running at exit never meets a destroyed queue, and exit never waits for one.
GlobalPool& pool() {
  static GlobalPool* const instance = std::make_unique<GlobalPool>().release();
  return *instance;
}

void workerLoop(GlobalPool& p) {
  pthread_setname_np(pthread_self(), "didi.global");
  std::unique_lock lock(p.mutex);
  for (;;) {
    p.wake.wait(lock, [&] { return !p.tasks.empty(); });
    std::function<void()> task = std::move(p.tasks.front());
    p.tasks.pop_front();
    lock.unlock();
    try {
      task();
    } catch (const std::exception& e) {
      consoleLogf("Global queue: task threw: {}", e.what());
    } catch (...) {
      consoleLog("Global queue: task threw a non-standard exception");
    }
    task = nullptr;  // what it captured is released outside the lock
    lock.lock();
  }
}

}  // namespace

void dispatchGlobal(std::function<void()> task) {
  if (!task) return;
  GlobalPool& p = pool();
  {
    std::lock_guard lock(p.mutex);
    if (!p.started) {
      p.started = true;
      for (int i = 0; i < kWorkerCount; ++i) std::thread([&p] { workerLoop(p); }).detach();
    }
    p.tasks.push_back(std::move(task));
  }
  p.wake.notify_one();
}

std::function<void(std::function<void()>)> globalQueueExecutor() {
  return [](std::function<void()> task) { dispatchGlobal(std::move(task)); };
}

}  // namespace didi
