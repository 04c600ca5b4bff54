/*
 * Keeps the pending callbacks in two indexes that each operation updates together: byTime_,
 * ordered by (time, id), gives the earliest entry, and byId_ maps an id to its time so that remove
 * can rebuild the full key.
 */
#include "platform/TimerQueue.h"

namespace didi {

std::uint64_t TimerQueue::add(TimePoint when, std::function<void()> fn) {
  const std::uint64_t id = nextId_++;
  byTime_.emplace(Key{when, id}, std::move(fn));
  byId_.emplace(id, when);
  return id;
}

std::function<void()> TimerQueue::remove(std::uint64_t id) {
  const auto it = byId_.find(id);
  if (it == byId_.end()) return {};
  const auto node = byTime_.find(Key{it->second, id});
  byId_.erase(it);
  if (node == byTime_.end()) return {};
  std::function<void()> fn = std::move(node->second);
  byTime_.erase(node);
  return fn;
}

bool TimerQueue::takeDue(TimePoint limit, TimePoint* when, std::function<void()>* fn) {
  if (byTime_.empty() || byTime_.begin()->first.first > limit) return false;
  auto node = byTime_.begin();
  *when = node->first.first;
  *fn = std::move(node->second);
  // The id is read from the node before the node is erased, because erasing frees the key.
  byId_.erase(node->first.second);
  byTime_.erase(node);
  return true;
}

}  // namespace didi
