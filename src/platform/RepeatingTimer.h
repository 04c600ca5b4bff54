#pragma once
#include "platform/SdkExport.h"
// A repeating timer on an executor: the first tick after `delay`, then one every `interval`
// (the system may run a tick up to `leeway` late). Never two ticks at once: firings that fall
// due while a tick runs are merged into one tick that runs after it. cancel() guarantees that
// no tick starts afterwards; it is safe from inside a tick and never waits for one.
#include <chrono>
#include <functional>
#include <memory>

#include "platform/TimerScheduler.h"

namespace didi {

class DIDI_SDK_API RepeatingTimer : public std::enable_shared_from_this<RepeatingTimer> {
 public:
  using Executor = std::function<void(std::function<void()>)>;
  using Duration = TimerScheduler::Duration;

  // executor: where ticks run (default: the global queue). scheduler: where time comes from.
  // The timer keeps itself alive while it is started and not cancelled.
  static std::shared_ptr<RepeatingTimer> create(Duration delay, Duration interval, Duration leeway,
                                                std::function<void()> handler,
                                                Executor executor = {},
                                                TimerScheduler* scheduler = nullptr);
  ~RepeatingTimer();

  void start();
  // Any thread, also from inside a tick. Releases the handler (and what it captured) once no
  // tick runs any more.
  void cancel();
  bool isCancelled() const;

 private:
  RepeatingTimer() = default;
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace didi
