#pragma once
// The server's connections, each under an ID it gets when it registers: what an operation on
// many connections at once picks them from, and what the open WebSockets are counted from. A
// connection registers when it starts and leaves when it is destroyed; the registry holds it
// weakly, so a connection's life is its pending operations'.
//
// Threads: every method may be called from any thread; one mutex guards the entries. It is never
// held while a connection is called: connections() hands out strong references, and the caller
// calls them after the lock is gone (on the io thread).
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cg3-emulator/Connection.h"

namespace didi::emulator {

class ConnectionRegistry {
 public:
  struct Entry {
    std::weak_ptr<Connection> connection;
    bool isWebSocket = false;
    bool open = false;                     // WebSocket handshake done and not closed
    std::optional<std::string> projectID;  // none: the general channel
    std::string path;
    bool isOpenWebSocket() const { return isWebSocket && open; }
  };

  // Returns the connection's ID.
  std::uint64_t add(std::weak_ptr<Connection> connection, Entry entry);
  void remove(std::uint64_t id);
  void setOpen(std::uint64_t id, bool open);
  // The connections still alive whose entry `pred` accepts.
  template <class Pred>
  std::vector<std::shared_ptr<Connection>> connections(Pred pred) const {
    std::vector<std::shared_ptr<Connection>> out;
    std::lock_guard lock(mu_);
    for (const auto& [id, e] : entries_)
      if (pred(e))
        if (auto c = e.connection.lock()) out.push_back(std::move(c));
    return out;
  }

  // Paths of the WebSockets whose handshake is done and which are not closed yet.
  std::vector<std::string> openWebSocketPaths() const;
  // Their number, counted without copying a path: a benchmark polls it every few milliseconds
  // while thousands of sockets open, and this lock is the one new connections take.
  std::size_t openWebSocketCount() const;

 private:
  mutable std::mutex mu_;  // guards everything below
  std::map<std::uint64_t, Entry> entries_;
  std::uint64_t nextID_ = 1;
};

}  // namespace didi::emulator
