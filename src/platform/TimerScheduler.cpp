/*
 * Implements the manual scheduler as a mutex-guarded clock and TimerQueue. advance() takes due
 * callbacks one at a time and runs each one outside the lock, so a callback may schedule, cancel
 * or advance again.
 */
#include "platform/TimerScheduler.h"

#include <mutex>
#include <utility>

#include "platform/Runtime.h"
#include "platform/TaskQueue.h"
#include "platform/TimerQueue.h"

namespace didi {

TimerScheduler& TimerScheduler::system() {
  return Runtime::instance().timers();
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
  // Declared before the lock, so the removed callback is destroyed after the lock is released.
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
  // The queue is checked again after each callback, so a callback due at or before target that a
  // running one scheduled still runs here. For example, advance(10s) at 1h runs a callback due at
  // 1h+5s, and then another that it scheduled for now()+3s, which is 1h+8s.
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
      // The clock reaches each callback's due time before the callback runs, so now() called
      // inside it returns that time.
      if (state_->now < when) state_->now = when;
    }
    TaskQueue::runLogged("TimerScheduler", fn);
  }
}

std::size_t ManualTimerScheduler::pendingCount() const {
  std::lock_guard lock(state_->mutex);
  return state_->queue.size();
}

}  // namespace didi
