#include "platform/RepeatingTimer.h"

#include <mutex>
#include <utility>

#include "platform/GlobalQueue.h"
#include "platform/TaskQueue.h"

namespace didi {

// All that firings and ticks touch. Firings come from the scheduler's thread, ticks run on the
// executor; both reach the state, never the RepeatingTimer object, which may be gone by then.
struct RepeatingTimer::State : std::enable_shared_from_this<RepeatingTimer::State> {
  std::mutex mutex;
  Duration delay{};
  Duration interval{};
  Duration leeway{};
  Executor executor;
  TimerScheduler* scheduler = nullptr;
  // Shared so that a tick in flight keeps the handler alive after cancel() dropped it here:
  // the handler (and what it captured) is released when the last tick holding it returns.
  std::shared_ptr<std::function<void()>> handler;
  bool started = false;
  bool cancelled = false;
  bool tickInFlight = false;  // submitted to the executor or running
  bool firedDuringTick = false;
  TimerScheduler::TimePoint nextDue{};
  std::uint64_t scheduledId = 0;
  bool hasScheduled = false;
  // The timer keeps itself alive while started and not cancelled.
  std::shared_ptr<RepeatingTimer> self;

  void scheduleNextLocked() {
    scheduledId = scheduler->scheduleAt(nextDue, [state = shared_from_this()] { state->fire(); });
    hasScheduled = true;
  }

  // On the scheduler's thread (or inside ManualTimerScheduler::advance).
  void fire() {
    Executor run;
    {
      std::lock_guard lock(mutex);
      if (cancelled) return;
      hasScheduled = false;
      // The next firing stays on the grid delay + n * interval; firings already missed (the
      // scheduler ran late) are skipped rather than run in a burst.
      const auto now = scheduler->now();
      nextDue += interval;
      if (nextDue <= now) nextDue += ((now - nextDue) / interval + 1) * interval;
      scheduleNextLocked();
      if (tickInFlight) {
        firedDuringTick = true;  // merged into one tick after the running one
        return;
      }
      tickInFlight = true;
      run = executor;
    }
    run([state = shared_from_this()] { state->runTick(); });
  }

  // On the executor.
  void runTick() {
    std::shared_ptr<std::function<void()>> current;
    {
      std::lock_guard lock(mutex);
      if (cancelled || !handler) {
        tickInFlight = false;
        return;
      }
      current = handler;
      firedDuringTick = false;
    }
    // A tick that threw must still clear tickInFlight below, or the timer would stop for good.
    TaskQueue::runLogged("RepeatingTimer", *current);
    // Released outside the lock; after cancel() this may be the last reference.
    current.reset();

    Executor run;
    {
      std::lock_guard lock(mutex);
      if (cancelled || !firedDuringTick) {
        tickInFlight = false;
        return;
      }
      firedDuringTick = false;
      run = executor;  // tickInFlight stays set for the merged tick
    }
    run([state = shared_from_this()] { state->runTick(); });
  }
};

std::shared_ptr<RepeatingTimer> RepeatingTimer::create(Duration delay, Duration interval,
                                                       Duration leeway,
                                                       std::function<void()> handler,
                                                       Executor executor,
                                                       TimerScheduler* scheduler) {
  // The constructor is private, so make_shared cannot reach it.
  std::shared_ptr<RepeatingTimer> timer(new RepeatingTimer());  // NOLINT: private constructor
  auto state = std::make_shared<State>();
  state->delay = delay < Duration::zero() ? Duration::zero() : delay;
  // A zero interval would fire without end inside one instant; one tick per scheduler step.
  state->interval = interval > Duration::zero() ? interval : Duration(1);
  state->leeway = leeway;
  state->executor = executor ? std::move(executor) : globalQueueExecutor();
  state->scheduler = scheduler ? scheduler : &TimerScheduler::system();
  state->handler = std::make_shared<std::function<void()>>(std::move(handler));
  timer->state_ = std::move(state);
  return timer;
}

RepeatingTimer::~RepeatingTimer() {
  cancel();
}

void RepeatingTimer::start() {
  const auto state = state_;
  std::lock_guard lock(state->mutex);
  if (state->started || state->cancelled) return;
  state->started = true;
  state->self = shared_from_this();
  // Leeway lets a system coalesce wake-ups; this scheduler has no use for it and fires on time.
  state->nextDue = state->scheduler->now() + state->delay;
  state->scheduleNextLocked();
}

void RepeatingTimer::cancel() {
  // A local reference: dropping `self` below may destroy this object.
  const auto state = state_;
  if (!state) return;
  std::shared_ptr<std::function<void()>> handler;
  std::shared_ptr<RepeatingTimer> self;
  std::uint64_t scheduledId = 0;
  bool hasScheduled = false;
  {
    std::lock_guard lock(state->mutex);
    if (state->cancelled) return;
    state->cancelled = true;
    handler = std::move(state->handler);
    self = std::move(state->self);
    scheduledId = state->scheduledId;
    hasScheduled = std::exchange(state->hasScheduled, false);
  }
  if (hasScheduled) state->scheduler->cancel(scheduledId);
  handler.reset();
  self.reset();  // must stay last: may run ~RepeatingTimer
}

bool RepeatingTimer::isCancelled() const {
  std::lock_guard lock(state_->mutex);
  return state_->cancelled;
}

}  // namespace didi
