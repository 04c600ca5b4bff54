#pragma once
// The emulator's network side: one listener on 127.0.0.1 that serves HTTP and WebSocket on
// one port, run by one io_context on a thread of its own. It moves bytes only: every request
// goes to the ServerState, which says what to answer. Beast and Asio stay inside Transport.cpp
// (their templates cost half a minute per file to compile), so this header names no I/O type.
//
// Threads: every public method may be called from any thread. The sockets live on the io
// thread; the methods that touch them post their work there, and that work is dropped while
// the server is not running.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cg3-emulator/ServerState.h"
#include "platform/Error.h"

namespace didi::emulator {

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
  void announce(ServerState::Announcement message);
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
  // Their number, counted without copying a path: a benchmark polls it every few milliseconds
  // while thousands of sockets open, and the registry's lock is the one new connections take.
  std::size_t openWebSocketCount() const;

 private:
  class State;
  std::unique_ptr<State> state_;
};

}  // namespace didi::emulator
