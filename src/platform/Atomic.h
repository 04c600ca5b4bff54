#pragma once
#include "platform/SdkExport.h"
// Atomic<T>: a value that is read and replaced whole, from any thread. A reader gets its own
// copy (for a shared_ptr, a reference that keeps the old value alive while it is used), so a
// concurrent store never frees what a reader still holds. The old value is destroyed outside
// the lock, so a destructor with side effects cannot deadlock against another reader.
#include <mutex>
#include <utility>

namespace didi {

template <class T>
class DIDI_SDK_API Atomic {
 public:
  Atomic() = default;
  explicit Atomic(T value) : value_(std::move(value)) {}
  Atomic(const Atomic&) = delete;
  Atomic& operator=(const Atomic&) = delete;

  T load() const {
    std::lock_guard lock(mutex_);
    return value_;
  }

  void store(T value) { (void)exchange(std::move(value)); }

  T exchange(T value) {
    {
      std::lock_guard lock(mutex_);
      std::swap(value_, value);
    }
    return value;  // the previous value, destroyed by the caller outside the lock
  }

  // Runs f with the value under the lock; f must be short and must not call back into this.
  template <class F>
  auto with(F&& f) const {
    std::lock_guard lock(mutex_);
    return f(value_);
  }
  template <class F>
  auto modify(F&& f) {
    std::lock_guard lock(mutex_);
    return f(value_);
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

}  // namespace didi
