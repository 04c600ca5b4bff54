#pragma once
// A stand-in for the WebSocket client in controller tests: it records what the controller asks
// of it, and the test drives its callbacks (open, failure, loss, events) on the test's own
// thread, so that any interleaving can be forced exactly. Model tests use it as a project
// update socket that connects nowhere and keeps, in order, what its owner did to it.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/json/object.hpp>

#include "host/OrbelClientWebSocket.h"

class FakeWebSocket : public OrbelClientWebSocket {
 public:
  using OrbelClientWebSocket::OrbelClientWebSocket;
  // A socket as a project record holds it: the update channel of project `projectID`.
  static std::shared_ptr<FakeWebSocket> forProject(const std::string& projectID = "p1");

  bool connectWithTimeout(double seconds) override;
  void disconnect() override;
  void setDelegate(std::weak_ptr<OrbelClientWebSocketDelegate> delegate) override;
  bool isConnecting() const override { return connecting_.load(); }
  bool isConnected() const override { return connected_.load(); }

  // ---- what the controller did ----
  int connectCalls() const { return connectCalls_.load(); }
  double lastTimeout() const { return lastTimeout_.load(); }
  int disconnectCalls() const { return disconnectCalls_.load(); }
  // Every setDelegate and disconnect, in order: "setDelegate", "setDelegate(none)",
  // "disconnect" or "disconnect with delegate" (while a delegate was still set).
  std::vector<std::string> calls() const;
  bool hasDelegate() const { return currentDelegate() != nullptr; }
  std::shared_ptr<OrbelClientWebSocketDelegate> currentDelegate() const;

  // ---- driving it (callbacks run on the calling thread, only while a delegate is set) ----
  void setConnecting(bool connecting);
  void open();                                     // socketDidOpen
  void failToOpen();                               // socketCouldNotOpen
  void closeByServer();                            // socketDidClose
  void loseConnection();                           // socketDidLoseConnection
  void reconnect();                                // socketDidAutomaticallyReconnect
  void refuseProtocol();                           // socketDoesNotSupportProtocol
  void receive(const boost::json::object& event);  // socketDidReceiveEvent

 private:
  std::shared_ptr<OrbelClientWebSocket> self() { return shared_from_this(); }
  mutable std::mutex mutex_;
  std::weak_ptr<OrbelClientWebSocketDelegate> delegate_;
  std::vector<std::string> calls_;
  std::atomic<bool> connecting_{false};
  std::atomic<bool> connected_{false};
  std::atomic<int> connectCalls_{0};
  std::atomic<int> disconnectCalls_{0};
  std::atomic<double> lastTimeout_{0};
};

// A delegate that does nothing, for tests where a socket only needs something to point at.
class NullSocketDelegate : public OrbelClientWebSocketDelegate {
 public:
  void socketDidClose(const Socket&) override {}
  void socketDidReceiveEvent(const Socket&, const boost::json::object&) override {}
};

// Makes FakeWebSockets and remembers each one it made, in order.
class FakeWebSocketFactory {
 public:
  OrbelClientWebSocket::Factory factory();
  std::vector<std::shared_ptr<FakeWebSocket>> sockets() const;
  // The latest socket made for this path, or null.
  std::shared_ptr<FakeWebSocket> latest(const std::string& path) const;
  std::size_t count() const;

 private:
  struct State {
    mutable std::mutex mutex;
    std::vector<std::shared_ptr<FakeWebSocket>> sockets;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};
