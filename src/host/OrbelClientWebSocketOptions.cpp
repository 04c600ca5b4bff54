/*
 * Keeps one process-wide Timing behind a mutex; timing() returns a copy, so a caller never sees a
 * half-written value while a test replaces it.
 */
#include "host/OrbelClientWebSocketOptions.h"

#include <mutex>

namespace orbel {

namespace {

std::mutex timingMutex;
OrbelClientWebSocketOptions::Timing currentTiming;

}  // namespace

OrbelClientWebSocketOptions::Timing OrbelClientWebSocketOptions::timing() {
  std::lock_guard lock(timingMutex);
  return currentTiming;
}

void OrbelClientWebSocketOptions::setTimingForTesting(const Timing& timing) {
  std::lock_guard lock(timingMutex);
  currentTiming = timing;
}

}  // namespace orbel
