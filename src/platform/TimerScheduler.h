#pragma once
#include "platform/SdkExport.h"
// Where timers get their time: the real steady clock with one scheduling thread
// (SystemTimerScheduler), or a manual clock that tests advance by hand (no test depends on the
// machine's speed).
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace didi {

class DIDI_SDK_API TimerScheduler {
 public:
  using Clock = std::chrono::steady_clock;
  using TimePoint = Clock::time_point;
  using Duration = Clock::duration;

  virtual ~TimerScheduler() = default;
  virtual TimePoint now() const = 0;
  // Runs fn once at or after `when` (on the scheduler's thread, or inside advance() for the
  // manual scheduler). fn must be short: it only hands work on. Returns an id for cancel().
  virtual std::uint64_t scheduleAt(TimePoint when, std::function<void()> fn) = 0;
  // After cancel() returns, fn of that id does not start (one already running may finish).
  virtual void cancel(std::uint64_t id) = 0;

  // The process-wide scheduler on the steady clock: the runtime's timer thread
  // (Runtime::timers, a SystemTimerScheduler).
  static TimerScheduler& system();
};

// A clock that stands still until advance() moves it; due callbacks run inside advance(), on
// the calling thread, in time order.
class DIDI_SDK_API ManualTimerScheduler final : public TimerScheduler {
 public:
  ManualTimerScheduler();
  ~ManualTimerScheduler() override;
  TimePoint now() const override;
  std::uint64_t scheduleAt(TimePoint when, std::function<void()> fn) override;
  void cancel(std::uint64_t id) override;
  void advance(Duration by);
  std::size_t pendingCount() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace didi
