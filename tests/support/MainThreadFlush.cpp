/*
 * Keeps the pump behind pumpMutex. A flush queues a marker with asyncMain and waits until it has
 * run; on the main thread it runs the pump between checks, since nothing else serves the queue
 * there.
 */
#include "MainThreadFlush.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/MainThread.h"
#include "support/Eventually.h"

namespace {

std::mutex pumpMutex;
std::function<void()>& pumpFunction() {
  static std::function<void()> pump;
  return pump;
}

}  // namespace

void setMainThreadPump(std::function<void()> pump) {
  std::lock_guard lock(pumpMutex);
  pumpFunction() = std::move(pump);
}

void pumpMainThread() {
  std::function<void()> pump;
  {
    std::lock_guard lock(pumpMutex);
    // The pump is copied out so it runs unlocked and may call setMainThreadPump itself.
    pump = pumpFunction();
  }
  if (pump) pump();
}

bool flushMainThread(std::chrono::milliseconds timeout) {
  // The flag is shared so the marker stays valid if the wait times out before it runs.
  const auto ran = std::make_shared<std::atomic<bool>>(false);
  didi::asyncMain([ran] { *ran = true; });
  const bool onMain = didi::isMainThread();
  return eventually(
      [&] {
        if (onMain) pumpMainThread();
        return ran->load();
      },
      timeout);
}
