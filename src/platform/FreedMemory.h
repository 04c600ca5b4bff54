#pragma once
#include "platform/SdkExport.h"
// Gives memory freed in bulk back to the system. glibc keeps what a thread frees in that
// thread's arena for its next allocations and returns only the free top of an arena by itself;
// after a reload of a large show (every project's record, item and JSON reply replaced on the
// network threads) the host would hold several megabytes it no longer uses, for hours. A burst
// of such work notes itself here; once the notes have stopped for a quiet while, the free pages
// go back (malloc_trim, a few milliseconds for a large show) through the owner's executor, once
// per burst: never on the timer thread, whose ticks must not wait, nor on the caller's.
#include <chrono>
#include <functional>
#include <memory>

#include "platform/TimerScheduler.h"

namespace didi {

class DIDI_SDK_API FreedMemory {
 public:
  using Duration = TimerScheduler::Duration;
  using Executor = std::function<void(std::function<void()>)>;

  // `giveBack` runs through `executor` once `quiet` has passed without a note.
  FreedMemory(TimerScheduler& scheduler, Executor executor, Duration quiet,
              std::function<void()> giveBack = trimMallocArenas);
  ~FreedMemory();
  FreedMemory(const FreedMemory&) = delete;
  FreedMemory& operator=(const FreedMemory&) = delete;

  // The allocator's free pages, of every arena, back to the system.
  static void trimMallocArenas();

  // Any thread, cheap enough for every record of a reload: a burst that frees much memory is
  // under way.
  void noteBurst();
  // Any thread. Once it returns, the executor is not called any more (the owner may then
  // destroy what it posts to).
  void shutdown();

 private:
  struct State;
  const std::shared_ptr<State> state_;
};

}  // namespace didi
