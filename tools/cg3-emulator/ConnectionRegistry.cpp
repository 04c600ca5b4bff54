/*
 * Keeps the connection entries in an ID-keyed map under one mutex. add fills in the entry's weak
 * reference and hands out increasing IDs starting at 1, setOpen marks the handshake, and the two
 * queries read the open WebSockets from the map. remove and setOpen ignore unknown IDs, so a late
 * call does nothing.
 */
#include "cg3-emulator/ConnectionRegistry.h"

#include <algorithm>
#include <utility>

namespace didi::emulator {

std::uint64_t ConnectionRegistry::add(std::weak_ptr<Connection> connection, Entry entry) {
  std::lock_guard lock(mu_);
  entry.connection = std::move(connection);
  // IDs are never reused, so a stale ID cannot reach a newer connection.
  const auto id = nextID_++;
  entries_.emplace(id, std::move(entry));
  return id;
}

void ConnectionRegistry::remove(std::uint64_t id) {
  std::lock_guard lock(mu_);
  entries_.erase(id);
}

void ConnectionRegistry::setOpen(std::uint64_t id, bool open) {
  std::lock_guard lock(mu_);
  if (auto it = entries_.find(id); it != entries_.end()) it->second.open = open;
}

std::vector<std::string> ConnectionRegistry::openWebSocketPaths() const {
  std::vector<std::string> paths;
  std::lock_guard lock(mu_);
  for (const auto& [id, e] : entries_)
    if (e.isOpenWebSocket()) paths.push_back(e.path);
  return paths;
}

std::size_t ConnectionRegistry::openWebSocketCount() const {
  std::lock_guard lock(mu_);
  return static_cast<std::size_t>(
      std::count_if(entries_.begin(), entries_.end(),
                    [](const auto& idAndEntry) { return idAndEntry.second.isOpenWebSocket(); }));
}

}  // namespace didi::emulator
