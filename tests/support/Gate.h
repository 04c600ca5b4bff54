#pragma once
// A one-shot latch with a bounded wait, so that a broken queue fails a test instead of hanging.
#include <chrono>
#include <condition_variable>
#include <mutex>

class Gate {
 public:
  // Notifies under the lock: the waiter may destroy the gate as soon as it wakes.
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }
  bool wait(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return open_; });
  }
  bool isOpen() {
    std::lock_guard lock(mutex_);
    return open_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};
