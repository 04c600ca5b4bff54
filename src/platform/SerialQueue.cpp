#include "platform/SerialQueue.h"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "platform/ConsoleLog.h"

namespace didi {

// Everything the queue's thread touches lives here, never in SerialQueue itself: a task may
// destroy the SerialQueue (by releasing its owner) while the thread still runs.
struct SerialQueue::State {
  std::string label;
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Task> tasks;
  bool stopping = false;
  std::thread thread;
  std::thread::id threadId;  // written once, before the thread can read it (under mutex)
};

namespace {

void runLogged(const std::string& label, const SerialQueue::Task& task) {
  try {
    task();
  } catch (const std::exception& e) {
    consoleLogf("SerialQueue {}: task threw: {}", label, e.what());
  } catch (...) {
    consoleLogf("SerialQueue {}: task threw a non-standard exception", label);
  }
}

}  // namespace

SerialQueue::SerialQueue(std::string label)
    : label_(std::move(label)), state_(std::make_shared<State>()) {
  state_->label = label_;
  std::unique_lock lock(state_->mutex);
  state_->thread = std::thread([state = state_] {
    {
      // Thread names are at most 15 characters on Linux.
      const std::string name = state->label.substr(0, 15);
      pthread_setname_np(pthread_self(), name.c_str());
    }
    std::unique_lock lock(state->mutex);
    for (;;) {
      state->wake.wait(lock, [&] { return state->stopping || !state->tasks.empty(); });
      if (state->tasks.empty()) break;  // stopping and drained
      Task task = std::move(state->tasks.front());
      state->tasks.pop_front();
      lock.unlock();
      runLogged(state->label, task);
      // Destroyed outside the lock: what it captured may own (and so destroy) this queue.
      task = nullptr;
      lock.lock();
    }
  });
  state_->threadId = state_->thread.get_id();
}

SerialQueue::~SerialQueue() {
  std::thread thread;
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    thread = std::move(state_->thread);
  }
  state_->wake.notify_all();
  if (thread.get_id() == std::this_thread::get_id()) {
    // Released by one of our own tasks: the thread drains the rest and ends by itself; it
    // holds the state alive through its own reference.
    thread.detach();
  } else if (thread.joinable()) {
    thread.join();
  }
}

void SerialQueue::async(Task task) {
  if (!task) return;
  {
    std::lock_guard lock(state_->mutex);
    state_->tasks.push_back(std::move(task));
  }
  state_->wake.notify_one();
}

void SerialQueue::sync(Task task) {
  if (!task) return;
  if (isCurrent()) {
    runLogged(label_, task);
    return;
  }
  struct Done {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
  };
  auto done = std::make_shared<Done>();
  // The marker fires when the wrapper is destroyed, run or not, so the caller never waits for a
  // task that can no longer run.
  auto marker = std::shared_ptr<void>(nullptr, [done](void*) {
    {
      std::lock_guard lock(done->mutex);
      done->done = true;
    }
    done->cv.notify_all();
  });
  async([task = std::move(task), marker = std::move(marker), label = label_]() mutable {
    runLogged(label, task);
    task = nullptr;
    marker.reset();
  });
  std::unique_lock lock(done->mutex);
  done->cv.wait(lock, [&] { return done->done; });
}

bool SerialQueue::isCurrent() const {
  std::lock_guard lock(state_->mutex);
  return state_->threadId == std::this_thread::get_id();
}

}  // namespace didi
