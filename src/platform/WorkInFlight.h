#pragma once
// A count of pieces of work under way (requests going out, say), shared by whoever starts and
// ends them and whoever must wait until none is left: a closing connection waits for the last
// requests that were decided before it closed. Held by a shared_ptr, so that work queued
// elsewhere can end its count after its starter is gone.
//
// Threads: any. begin() and end() never wait; waitUntilNone() waits at most until its deadline.
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace didi {

class WorkInFlight {
 public:
  using Deadline = std::chrono::steady_clock::time_point;

  void begin() {
    std::lock_guard lock(mutex_);
    ++count_;
  }
  void end() {
    {
      std::lock_guard lock(mutex_);
      if (count_ > 0) --count_;
      if (count_ > 0) return;
    }
    none_.notify_all();
  }
  int count() const {
    std::lock_guard lock(mutex_);
    return count_;
  }
  // True when none is under way any more; false when the deadline came first.
  bool waitUntilNone(Deadline deadline) const {
    std::unique_lock lock(mutex_);
    return none_.wait_until(lock, deadline, [&] { return count_ == 0; });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable none_;
  int count_ = 0;  // mutex_
};

}  // namespace didi
