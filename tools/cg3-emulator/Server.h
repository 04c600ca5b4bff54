#pragma once
// The running server: one listener on 127.0.0.1 that serves HTTP and WebSocket on one port, run
// by one io_context on a thread of its own, and the connections it accepted. Each connection
// starts as an HttpSession; an upgrade hands its socket to a WebSocketSession. What requests are
// answered with is the ServerState's business; the server only carries it out.
//
// The io_context and the listener are defined in Server.cpp, so that this header, which the
// sessions and the Transport include, names no Asio type.
//
// Threads: start, stop and the any-thread methods may be called from any thread. The sockets
// live on the io thread; work for them is posted there, and dropped while the server is not
// running.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "cg3-emulator/Announcement.h"
#include "cg3-emulator/ConnectionRegistry.h"
#include "platform/Error.h"

namespace didi::emulator {

class ServerState;

// The Server header of every HTTP reply and WebSocket handshake.
inline constexpr const char* kServerName = "cg3-emulator";

class Server {
 public:
  // `state` must outlive the server.
  explicit Server(ServerState& state);
  ~Server();  // stops
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Listens on 127.0.0.1:port (0: the OS picks) and starts the io thread. True when already
  // running; false with an error when the port cannot be had.
  bool start(std::uint16_t port, didi::Error* error);
  // Closes the listener and every connection (WebSockets without a close frame), and joins
  // the io thread. Must not be called from the io thread.
  void stop();
  bool isRunning() const { return running_.load(); }
  // The port last bound; kept after stop() so that a restart takes the same one.
  std::uint16_t port() const { return boundPort_.load(); }

  // Any thread. Runs f on the io thread, or drops it when the server is not running.
  void post(std::function<void()> f);
  // Any thread: queues a text frame for the general channel (none) or a project's channels.
  void announce(Announcement message);
  // Any thread: see CG3Emulator::setWebSocketsFrozen.
  void setWebSocketsFrozen(bool frozen);

  // Thread-safe on its own.
  ServerState& state() const { return state_; }
  ConnectionRegistry& connections() { return connections_; }
  // Io thread only: whether the WebSockets are frozen. Their streams keep a reference.
  const bool& webSocketsFrozen() const { return frozen_; }

 private:
  struct Io;  // the io_context and the listener of a running server

  ServerState& state_;
  ConnectionRegistry connections_;

  // ---- the running server, guarded by lifeMu_ (never held while joining) ----
  std::mutex lifeMu_;
  std::unique_ptr<Io> io_;
  std::thread thread_;
  std::atomic<bool> running_{false};
  std::atomic<std::uint16_t> boundPort_{0};

  // ---- io thread only ----
  bool frozen_ = false;
};

}  // namespace didi::emulator
