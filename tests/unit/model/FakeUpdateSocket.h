#pragma once
// A project update socket that connects nowhere and records what its owner does to it: the
// delegate it is given and every disconnect, in order.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/OrbelClientWebSocket.h"

class FakeUpdateSocket : public OrbelClientWebSocket {
 public:
  explicit FakeUpdateSocket(const std::string& projectID = "p1")
      : OrbelClientWebSocket("127.0.0.1", 1, "projects/" + projectID + "/update",
                             "v1.1.CGProjectMainUpdates") {}

  bool connectWithTimeout(double) override { return true; }
  void disconnect() override {
    disconnects_.fetch_add(1);
    std::lock_guard lock(mutex_);
    events_.push_back(delegate_.lock() ? "disconnect with delegate" : "disconnect");
  }
  void setDelegate(std::weak_ptr<OrbelClientWebSocketDelegate> delegate) override {
    const bool empty = !delegate.lock();
    {
      std::lock_guard lock(mutex_);
      delegate_ = std::move(delegate);
    }
    record(empty ? "setDelegate(none)" : "setDelegate");
  }
  bool isConnecting() const override { return false; }
  bool isConnected() const override { return false; }

  int disconnectCount() const { return disconnects_.load(); }
  std::vector<std::string> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  void record(std::string event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
  }

  mutable std::mutex mutex_;
  std::weak_ptr<OrbelClientWebSocketDelegate> delegate_;
  std::vector<std::string> events_;
  std::atomic<int> disconnects_{0};
};

// A delegate that does nothing; the socket only needs something to point at.
class NullSocketDelegate : public OrbelClientWebSocketDelegate {
 public:
  void socketDidClose(const Socket&) override {}
  void socketDidReceiveEvent(const Socket&, const boost::json::object&) override {}
};
