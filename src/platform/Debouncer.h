#pragma once
#include "platform/SdkExport.h"
// Runs an action once a burst of events has gone quiet: each note() moves the moment on, and
// `quiet` after the last one the action runs through the owner's executor, once per burst.
// Never on the timer thread, whose ticks must not wait, nor on the caller's. One timer per
// burst: a note while it is pending only records its time, so a note is cheap enough for every
// record of a reload.
#include <chrono>
#include <functional>
#include <memory>

#include "platform/TimerScheduler.h"

namespace didi {

class DIDI_SDK_API Debouncer {
 public:
  using Duration = TimerScheduler::Duration;
  // Only queues the task it is given (it is called with the debouncer's lock held).
  using Executor = std::function<void(std::function<void()>)>;

  Debouncer(TimerScheduler& scheduler, Executor executor, Duration quiet,
            std::function<void()> action);
  ~Debouncer();
  Debouncer(const Debouncer&) = delete;
  Debouncer& operator=(const Debouncer&) = delete;

  // Any thread.
  void note();
  // Any thread. Once it returns, the executor is not called any more (the owner may then
  // destroy what it posts to), and notes are ignored.
  void shutdown();

 private:
  struct State;
  const std::shared_ptr<State> state_;
};

// Gives memory freed in bulk back to the system. glibc keeps what a thread frees in that
// thread's arena for its next allocations and returns only the free top of an arena by itself;
// after a reload of a large show (every project's record, item and JSON reply replaced on the
// network threads) the host would hold megabytes it no longer uses, for hours. malloc_trim
// hands the free pages of every arena back (a few milliseconds for a large show).
DIDI_SDK_API void trimMallocArenas();

}  // namespace didi
