#pragma once
// The emulator's request log: the most recent requests it received, oldest first, so that a
// test sees what the client sent. A ring of a set capacity, so that a long-running emulator
// (the demo, the executable) does not grow without bound.
//
// Threads: every method may be called from any thread; one mutex guards the records.
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "cg3-emulator/RequestRecord.h"

namespace didi::emulator {

class RequestLog {
 public:
  explicit RequestLog(std::size_t capacity);
  RequestLog(const RequestLog&) = delete;
  RequestLog& operator=(const RequestLog&) = delete;

  // Keeps a copy; drops the oldest record beyond the capacity.
  void add(const RequestRecord& record);
  std::vector<RequestRecord> records() const;
  // How many records `pick` accepts, counted without copying the log. `pick` runs with the
  // log locked.
  std::size_t count(const std::function<bool(const RequestRecord&)>& pick) const;
  void clear();
  // Drops the oldest records beyond the new capacity at once.
  void setCapacity(std::size_t capacity);

 private:
  mutable std::mutex mu_;  // guards everything below
  std::deque<RequestRecord> records_;
  std::size_t capacity_;
};

}  // namespace didi::emulator
