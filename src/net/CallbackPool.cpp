#include "net/CallbackPool.h"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/ConsoleLog.h"

namespace didi::net {

// Everything the pool's threads touch lives here, shared with them, so that a lane posting late
// never reaches a destroyed pool.
struct CallbackPool::State {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::shared_ptr<Lane::State>> ready;  // lanes with work, each at most once
  bool stopping = false;
  std::vector<std::thread> threads;
  std::vector<std::thread::id> threadIds;

  void schedule(std::shared_ptr<Lane::State> lane);
  void work();
};

struct CallbackPool::Lane::State {
  std::weak_ptr<CallbackPool::State> pool;
  std::mutex mutex;
  std::deque<Task> tasks;
  bool scheduled = false;  // in the pool's ready queue or running a task
};

void CallbackPool::Lane::post(Task task) {
  bool schedule = false;
  {
    std::lock_guard lock(state_->mutex);
    state_->tasks.push_back(std::move(task));
    if (!state_->scheduled) {
      state_->scheduled = true;
      schedule = true;
    }
  }
  if (!schedule) return;
  if (auto pool = state_->pool.lock()) {
    pool->schedule(state_);
  } else {
    std::lock_guard lock(state_->mutex);
    state_->tasks.clear();
    state_->scheduled = false;
  }
}

void CallbackPool::State::schedule(std::shared_ptr<Lane::State> lane) {
  {
    std::lock_guard lock(mutex);
    if (stopping) return;  // the lane keeps its tasks; nothing runs them any more
    ready.push_back(std::move(lane));
  }
  wake.notify_one();
}

namespace {

constexpr int kTasksPerTurn = 16;

void runLogged(const CallbackPool::Task& task) {
  try {
    task();
  } catch (const std::exception& e) {
    didi::consoleLogf("WebSocket callback threw: {}", e.what());
  } catch (...) {
    didi::consoleLog("WebSocket callback threw a non-standard exception");
  }
}

}  // namespace

void CallbackPool::State::work() {
  for (;;) {
    std::shared_ptr<Lane::State> lane;
    {
      std::unique_lock lock(mutex);
      wake.wait(lock, [&] { return stopping || !ready.empty(); });
      if (stopping) return;
      lane = std::move(ready.front());
      ready.pop_front();
    }
    // A few tasks per turn, then the lane goes to the back of the queue: a busy socket cannot
    // starve the others, and a burst of messages does not pay a hand-over per message.
    bool more = false;
    for (int turn = 0; turn < kTasksPerTurn; ++turn) {
      Task task;
      {
        std::lock_guard lock(lane->mutex);
        if (lane->tasks.empty()) break;
        task = std::move(lane->tasks.front());
        lane->tasks.pop_front();
      }
      runLogged(task);
      // Destroyed before the lane is released: what it captured may be the socket's last owner.
      task = nullptr;
    }
    {
      std::lock_guard lock(lane->mutex);
      more = !lane->tasks.empty();
      if (!more) lane->scheduled = false;
    }
    if (more) schedule(std::move(lane));
  }
}

CallbackPool& CallbackPool::shared() {
  // Deliberately never destroyed: its threads may be running a socket's last callback while
  // static destructors run at exit, and exit must not wait for a callback blocked on HTTP.
  static CallbackPool* const pool = std::make_unique<CallbackPool>(kDefaultThreads).release();
  return *pool;
}

CallbackPool::CallbackPool(std::size_t threadCount) : state_(std::make_shared<State>()) {
  std::lock_guard lock(state_->mutex);
  for (std::size_t i = 0; i < threadCount; ++i) {
    state_->threads.emplace_back([state = state_, i] {
      const std::string name = "ws-callback-" + std::to_string(i);
      pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
      state->work();
    });
    state_->threadIds.push_back(state_->threads.back().get_id());
  }
}

CallbackPool::~CallbackPool() {
  std::vector<std::thread> threads;
  std::deque<std::shared_ptr<Lane::State>> dropped;
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    threads = std::move(state_->threads);
    dropped.swap(state_->ready);
  }
  state_->wake.notify_all();
  for (auto& thread : threads) {
    if (thread.get_id() == std::this_thread::get_id()) {
      thread.detach();
    } else if (thread.joinable()) {
      thread.join();
    }
  }
}

std::shared_ptr<CallbackPool::Lane> CallbackPool::makeLane() {
  auto lane = std::make_shared<Lane::State>();
  lane->pool = state_;
  return std::make_shared<Lane>(Lane::Key(), std::move(lane));
}

std::size_t CallbackPool::threadCount() const {
  std::lock_guard lock(state_->mutex);
  return state_->threadIds.size();
}

bool CallbackPool::isPoolThread() const {
  std::lock_guard lock(state_->mutex);
  for (const auto& id : state_->threadIds) {
    if (id == std::this_thread::get_id()) return true;
  }
  return false;
}

}  // namespace didi::net
