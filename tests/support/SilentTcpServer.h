#pragma once
// A TCP server on 127.0.0.1 (port picked by the OS) that accepts every connection, reads and
// discards what the peer sends and never answers: a WebSocket opening handshake (or an HTTP
// request) to it hangs until the client gives up. It counts the connections it accepted, so a
// test can tell whether a client dialled again. Its own thread serves it; thread-safe.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

class SilentTcpServer {
 public:
  SilentTcpServer();
  // Stops the server thread and closes the listener and every accepted connection.
  ~SilentTcpServer();
  SilentTcpServer(const SilentTcpServer&) = delete;
  SilentTcpServer& operator=(const SilentTcpServer&) = delete;

  bool isListening() const;
  std::uint16_t port() const;
  // Connections accepted since the start.
  std::size_t acceptedCount() const;
  // Accepted connections the peer has not closed yet.
  std::size_t openCount() const;
  // Waits (bounded) until at least `count` connections have been accepted.
  bool waitForAccepted(std::size_t count, std::chrono::milliseconds timeout) const;
  // Waits (bounded) until the peers have closed all but `count` of the accepted connections.
  bool waitForOpenAtMost(std::size_t count, std::chrono::milliseconds timeout) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};
