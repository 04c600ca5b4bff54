#pragma once
#include "platform/SdkExport.h"
// The pending callbacks of a timer scheduler, ordered by (time, id): equal times run in the
// order they were scheduled. Not thread-safe: its scheduler guards it.
#include <cstdint>
#include <functional>
#include <map>
#include <unordered_map>
#include <utility>

#include "platform/TimerScheduler.h"

namespace didi {

class DIDI_SDK_API TimerQueue {
 public:
  using TimePoint = TimerScheduler::TimePoint;

  // Returns the new entry's id (never 0).
  std::uint64_t add(TimePoint when, std::function<void()> fn);
  // The callback removed, to be destroyed by the caller outside its lock (empty if none).
  std::function<void()> remove(std::uint64_t id);
  // Takes the earliest callback due at or before `limit`.
  bool takeDue(TimePoint limit, TimePoint* when, std::function<void()>* fn);

  bool empty() const { return byTime_.empty(); }
  std::size_t size() const { return byTime_.size(); }
  // The earliest time pending; only when not empty.
  TimePoint earliest() const { return byTime_.begin()->first.first; }

 private:
  using Key = std::pair<TimePoint, std::uint64_t>;
  std::map<Key, std::function<void()>> byTime_;
  std::unordered_map<std::uint64_t, TimePoint> byId_;
  std::uint64_t nextId_ = 1;
};

}  // namespace didi
