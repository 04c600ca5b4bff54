#pragma once
// The emulator's network side as the facade sees it: one server on 127.0.0.1 that serves HTTP
// and WebSocket on one port (Server), and what the facade does to its connections. It moves
// bytes only: every request goes to the ServerState, which says what to answer. Beast and Asio
// stay inside the server's own files (their templates cost half a minute per file to compile),
// so this header names no I/O type.
//
// Threads: every public method may be called from any thread. The sockets live on the io
// thread; the methods that touch them post their work there, and that work is dropped while
// the server is not running.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cg3-emulator/Announcement.h"
#include "platform/Error.h"

namespace didi::emulator {

class Server;
class ServerState;

class Transport {
 public:
  // `state` must outlive the transport.
  explicit Transport(ServerState& state);
  ~Transport();  // stops
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  // Listens on 127.0.0.1:port (0: the OS picks) and starts the io thread. True when already
  // running; false with an error when the port cannot be had.
  bool start(std::uint16_t port, didi::Error* error);
  // Closes the listener and every connection (WebSockets without a close frame), and joins
  // the io thread. Must not be called from the io thread.
  void stop();
  bool isRunning() const;
  // The port last bound; kept after stop() so that a restart takes the same one.
  std::uint16_t port() const;

  // Sends a text frame on every open WebSocket of the message's channel.
  void announce(Announcement message);
  // Closes, with a close frame, every WebSocket of the project's channel.
  void closeProjectChannels(const std::string& projectID);
  // Drops every TCP connection at once, without WebSocket close frames.
  void dropAllConnections();
  // Closes every WebSocket with a close frame.
  void closeAllWebSockets();
  // See CG3Emulator::setWebSocketsFrozen.
  void setWebSocketsFrozen(bool frozen);
  // Paths of the WebSockets whose handshake is done and which are not closed yet.
  std::vector<std::string> openWebSocketPaths() const;
  std::size_t openWebSocketCount() const;

 private:
  std::unique_ptr<Server> server_;
};

}  // namespace didi::emulator
