#pragma once
// The one "poll until" of the tests and benchmarks: it polls pred every 2 ms until pred holds
// or `timeout` has passed, and tells which. The timeout is a bound that ends a test that would
// otherwise hang, never a speed requirement.
#include <chrono>
#include <functional>
#include <thread>

inline bool eventually(const std::function<bool()>& pred,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (pred()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}
