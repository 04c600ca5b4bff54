#include "platform/Debouncer.h"

#include <malloc.h>

#include <cstdint>
#include <mutex>
#include <utility>

namespace didi {

struct Debouncer::State : std::enable_shared_from_this<State> {
  State(TimerScheduler& s, Executor e, std::function<void()> g, Duration q)
      : scheduler(s), executor(std::move(e)), action(std::move(g)), quiet(q) {}

  TimerScheduler& scheduler;
  const Executor executor;
  const std::function<void()> action;
  const Duration quiet;

  std::mutex mutex;
  TimerScheduler::TimePoint lastNote;  // mutex
  std::uint64_t timer = 0;             // mutex: the pending check, 0 when none
  bool stopped = false;                // mutex

  // With mutex held. One timer per burst: a note while it is pending only moves lastNote, and
  // the timer, when it fires early, waits on for the rest of the quiet while.
  void arm(TimerScheduler::TimePoint when) {
    timer = scheduler.scheduleAt(when, [weak = weak_from_this()] {
      if (auto self = weak.lock()) self->fire();
    });
  }

  // The executor is called under the mutex, so that shutdown() returns only once no call of it
  // is under way; it only queues the action.
  void fire() {
    std::lock_guard lock(mutex);
    if (stopped) return;
    const auto due = lastNote + quiet;
    if (scheduler.now() < due) {
      arm(due);
      return;
    }
    timer = 0;
    executor(action);
  }
};

Debouncer::Debouncer(TimerScheduler& scheduler, Executor executor, Duration quiet,
                     std::function<void()> action)
    : state_(std::make_shared<State>(scheduler, std::move(executor), std::move(action), quiet)) {}

Debouncer::~Debouncer() {
  shutdown();
}

void trimMallocArenas() {
  malloc_trim(0);
}

void Debouncer::note() {
  std::lock_guard lock(state_->mutex);
  if (state_->stopped) return;
  state_->lastNote = state_->scheduler.now();
  if (state_->timer == 0) state_->arm(state_->lastNote + state_->quiet);
}

void Debouncer::shutdown() {
  std::uint64_t timer = 0;
  {
    std::lock_guard lock(state_->mutex);
    state_->stopped = true;
    timer = std::exchange(state_->timer, 0);
  }
  if (timer != 0) state_->scheduler.cancel(timer);
}

}  // namespace didi
