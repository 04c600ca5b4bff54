#include "platform/TimerScheduler.h"

#include <pthread.h>

#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>

#include "platform/ConsoleLog.h"

namespace didi {
namespace {

// Pending callbacks ordered by (time, id): equal times run in the order they were scheduled.
struct TimerQueue {
  using Key = std::pair<TimerScheduler::TimePoint, std::uint64_t>;
  std::map<Key, std::function<void()>> byTime;
  std::unordered_map<std::uint64_t, TimerScheduler::TimePoint> byId;
  std::uint64_t nextId = 1;

  std::uint64_t add(TimerScheduler::TimePoint when, std::function<void()> fn) {
    const std::uint64_t id = nextId++;
    byTime.emplace(Key{when, id}, std::move(fn));
    byId.emplace(id, when);
    return id;
  }
  // The callback removed, to be destroyed by the caller outside its lock.
  std::function<void()> remove(std::uint64_t id) {
    const auto it = byId.find(id);
    if (it == byId.end()) return {};
    const auto node = byTime.find(Key{it->second, id});
    byId.erase(it);
    if (node == byTime.end()) return {};
    std::function<void()> fn = std::move(node->second);
    byTime.erase(node);
    return fn;
  }
  // Takes the earliest callback due at or before `limit`.
  bool takeDue(TimerScheduler::TimePoint limit, TimerScheduler::TimePoint* when,
               std::function<void()>* fn) {
    if (byTime.empty() || byTime.begin()->first.first > limit) return false;
    auto node = byTime.begin();
    *when = node->first.first;
    *fn = std::move(node->second);
    byId.erase(node->first.second);
    byTime.erase(node);
    return true;
  }
};

void runLogged(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    consoleLogf("TimerScheduler: callback threw: {}", e.what());
  } catch (...) {
    consoleLog("TimerScheduler: callback threw a non-standard exception");
  }
}

class SystemTimerScheduler final : public TimerScheduler {
 public:
  SystemTimerScheduler() {
    // Detached: the scheduler lives as long as the process, and exit never waits for it.
    std::thread([this] { loop(); }).detach();
  }

  TimePoint now() const override { return Clock::now(); }

  std::uint64_t scheduleAt(TimePoint when, std::function<void()> fn) override {
    std::uint64_t id = 0;
    {
      std::lock_guard lock(mutex_);
      id = queue_.add(when, std::move(fn));
    }
    wake_.notify_one();
    return id;
  }

  void cancel(std::uint64_t id) override {
    std::function<void()> removed;
    std::lock_guard lock(mutex_);
    removed = queue_.remove(id);
  }

 private:
  void loop() {
    pthread_setname_np(pthread_self(), "didi.timers");
    std::unique_lock lock(mutex_);
    for (;;) {
      if (queue_.byTime.empty()) {
        wake_.wait(lock);
        continue;
      }
      const TimePoint next = queue_.byTime.begin()->first.first;
      if (Clock::now() < next) {
        wake_.wait_until(lock, next);
        continue;
      }
      TimePoint when;
      std::function<void()> fn;
      if (!queue_.takeDue(Clock::now(), &when, &fn)) continue;
      lock.unlock();
      runLogged(fn);
      fn = nullptr;
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  TimerQueue queue_;
};

}  // namespace

TimerScheduler& TimerScheduler::system() {
  // Never destroyed (its thread is detached and may still be waiting at exit).
  static SystemTimerScheduler* const instance =
      std::make_unique<SystemTimerScheduler>().release();
  return *instance;
}

struct ManualTimerScheduler::State {
  mutable std::mutex mutex;
  // An arbitrary start far from the clock's epoch, so that arithmetic before it stays sane.
  TimePoint now = TimePoint{} + std::chrono::hours(1);
  TimerQueue queue;
};

ManualTimerScheduler::ManualTimerScheduler() : state_(std::make_unique<State>()) {}
ManualTimerScheduler::~ManualTimerScheduler() = default;

TimerScheduler::TimePoint ManualTimerScheduler::now() const {
  std::lock_guard lock(state_->mutex);
  return state_->now;
}

std::uint64_t ManualTimerScheduler::scheduleAt(TimePoint when, std::function<void()> fn) {
  std::lock_guard lock(state_->mutex);
  return state_->queue.add(when, std::move(fn));
}

void ManualTimerScheduler::cancel(std::uint64_t id) {
  std::function<void()> removed;
  std::lock_guard lock(state_->mutex);
  removed = state_->queue.remove(id);
}

void ManualTimerScheduler::advance(Duration by) {
  TimePoint target;
  {
    std::lock_guard lock(state_->mutex);
    target = state_->now + by;
  }
  for (;;) {
    TimePoint when;
    std::function<void()> fn;
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->queue.takeDue(target, &when, &fn)) {
        // A callback may have advanced the clock further itself; time never goes back.
        if (state_->now < target) state_->now = target;
        return;
      }
      if (state_->now < when) state_->now = when;
    }
    runLogged(fn);
  }
}

std::size_t ManualTimerScheduler::pendingCount() const {
  std::lock_guard lock(state_->mutex);
  return state_->queue.byTime.size();
}

}  // namespace didi
