#include "platform/SystemTimerScheduler.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <mutex>
#include <utility>

#include "platform/TaskQueue.h"
#include "platform/TimerQueue.h"

namespace didi {

namespace asio = boost::asio;

// One Asio timer, always armed for the earliest callback pending, serves the whole queue; the
// queue (not Asio's own timer heap) keeps equal times in the order they were scheduled.
struct SystemTimerScheduler::State {
  // Declared first, destroyed last: the timer belongs to the thread's context.
  TaskQueue thread{"didi.timers"};
  asio::steady_timer timer{thread.context()};  // timer thread only

  std::mutex mutex;
  TimerQueue pending;  // guarded by mutex
  // When the Asio timer fires next (max: not armed); a callback due earlier re-arms it.
  TimePoint armedFor = TimePoint::max();  // guarded by mutex
  bool stopped = false;                   // guarded by mutex

  // Timer thread: arm the timer for the earliest pending callback. Setting the expiry cancels
  // the wait in progress, whose handler then sees operation_aborted.
  void arm() {
    TimePoint next;
    {
      std::lock_guard lock(mutex);
      if (stopped || pending.empty()) {
        armedFor = TimePoint::max();
        return;
      }
      next = pending.earliest();
      armedFor = next;
    }
    timer.expires_at(next);
    timer.async_wait([this](const boost::system::error_code& ec) {
      if (ec != asio::error::operation_aborted) fireDue();
    });
  }

  // Timer thread: runs every callback due, one at a time, outside the lock.
  void fireDue() {
    for (;;) {
      TimePoint when;
      std::function<void()> fn;
      {
        std::lock_guard lock(mutex);
        if (stopped || !pending.takeDue(Clock::now(), &when, &fn)) break;
      }
      TaskQueue::runLogged("TimerScheduler", fn);
    }
    arm();
  }
};

SystemTimerScheduler::SystemTimerScheduler() : state_(std::make_unique<State>()) {}

SystemTimerScheduler::~SystemTimerScheduler() {
  shutdown();
}

TimerScheduler::TimePoint SystemTimerScheduler::now() const {
  return Clock::now();
}

std::uint64_t SystemTimerScheduler::scheduleAt(TimePoint when, std::function<void()> fn) {
  State& s = *state_;
  std::uint64_t id = 0;
  bool earlier = false;
  {
    std::lock_guard lock(s.mutex);
    if (s.stopped) return 0;  // fn is destroyed on return, outside the lock
    id = s.pending.add(when, std::move(fn));
    earlier = when < s.armedFor;
    if (earlier) s.armedFor = when;
  }
  if (earlier) s.thread.post([state = state_.get()] { state->arm(); });
  return id;
}

void SystemTimerScheduler::cancel(std::uint64_t id) {
  std::function<void()> removed;  // destroyed after the lock is released
  std::lock_guard lock(state_->mutex);
  removed = state_->pending.remove(id);
}

void SystemTimerScheduler::shutdown() {
  TimerQueue dropped;  // destroyed after the lock is released: what the callbacks captured
  {
    std::lock_guard lock(state_->mutex);
    state_->stopped = true;
    std::swap(dropped, state_->pending);
  }
  // The wait in progress is abandoned with the thread.
  state_->thread.shutdown();
}

}  // namespace didi
