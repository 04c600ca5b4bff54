/*
 * Holds the process's one WebSocket timing behind a mutex: timing() returns a whole copy, and
 * tests replace it whole.
 */
#include "net/OrbelClientWebSocketOptions.h"

#include <mutex>

namespace didi::net {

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

}  // namespace didi::net
