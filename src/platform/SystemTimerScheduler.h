#pragma once
#include "platform/SdkExport.h"
// The scheduler on the steady clock: one timer thread of its own, which only hands work on
// (RepeatingTimer's firings go to the executor of the timer). The process's one instance
// belongs to the runtime (TimerScheduler::system, Runtime::timers).
#include <memory>

#include "platform/TimerScheduler.h"

namespace didi {

class DIDI_SDK_API SystemTimerScheduler final : public TimerScheduler {
 public:
  // Starts the timer thread.
  SystemTimerScheduler();
  // shutdown()
  ~SystemTimerScheduler() override;
  SystemTimerScheduler(const SystemTimerScheduler&) = delete;
  SystemTimerScheduler& operator=(const SystemTimerScheduler&) = delete;

  TimePoint now() const override;
  // Any thread. After shutdown the callback is dropped (destroyed without running).
  std::uint64_t scheduleAt(TimePoint when, std::function<void()> fn) override;
  // Any thread.
  void cancel(std::uint64_t id) override;

  // Any thread: the callbacks pending are dropped, a callback running finishes, then the
  // thread stops and is joined.
  void shutdown();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace didi
