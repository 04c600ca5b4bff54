/*
 * Keeps requests in a deque under one mutex, appending at the back and trimming from the front, so
 * the newest `capacity` records remain.
 */
#include "cg3-emulator/RequestLog.h"

#include <algorithm>
#include <utility>

namespace didi::emulator {

RequestLog::RequestLog(std::size_t capacity) : capacity_(capacity) {}

void RequestLog::add(const RequestRecord& record) {
  std::lock_guard lock(mu_);
  records_.push_back(record);
  while (records_.size() > capacity_) records_.pop_front();
}

std::vector<RequestRecord> RequestLog::records() const {
  std::lock_guard lock(mu_);
  return {records_.begin(), records_.end()};
}

std::size_t RequestLog::count(const std::function<bool(const RequestRecord&)>& pick) const {
  std::lock_guard lock(mu_);
  // `pick` runs under the lock; calling back into this log from it deadlocks.
  return static_cast<std::size_t>(std::count_if(records_.begin(), records_.end(), pick));
}

void RequestLog::clear() {
  std::lock_guard lock(mu_);
  records_.clear();
}

void RequestLog::setCapacity(std::size_t capacity) {
  // Declared before the lock_guard, so it is destroyed after the lock is released.
  std::deque<RequestRecord> dropped;  // freed outside the lock
  std::lock_guard lock(mu_);
  capacity_ = capacity;
  while (records_.size() > capacity) {
    dropped.push_back(std::move(records_.front()));
    records_.pop_front();
  }
}

}  // namespace didi::emulator
