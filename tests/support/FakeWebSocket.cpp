/*
 * Implements the fake socket and its factory. The calls the controller makes only count, record or
 * flip the connecting and connected flags. The test's driving methods set those flags and then
 * call the matching delegate callback on the test's thread through shared_from_this, so the socket
 * must be owned by a shared_ptr. The delegate is held weakly under mutex_ and locked into a strong
 * pointer before each callback, so no callback runs once it is gone.
 */
#include "FakeWebSocket.h"

std::shared_ptr<FakeWebSocket> FakeWebSocket::forProject(const std::string& projectID) {
  // connectWithTimeout opens nothing, so the host and port only fill the constructor; the path has
  // the form projects/<id>/update.
  return std::make_shared<FakeWebSocket>("127.0.0.1", 1, "projects/" + projectID + "/update",
                                         "v1.1.CGProjectMainUpdates");
}

bool FakeWebSocket::connectWithTimeout(double seconds) {
  ++connectCalls_;
  lastTimeout_ = seconds;
  setConnecting(true);
  // This reports the attempt as started without connecting; the test ends it with open or
  // failToOpen.
  return true;
}

void FakeWebSocket::disconnect() {
  ++disconnectCalls_;
  {
    std::lock_guard lock(mutex_);
    // The entry depends on whether the delegate is still alive at this moment, which lets a test
    // see whether it was cleared before disconnecting.
    calls_.push_back(delegate_.lock() ? "disconnect with delegate" : "disconnect");
  }
  connected_ = false;
  setConnecting(false);
}

void FakeWebSocket::setDelegate(std::weak_ptr<OrbelClientWebSocketDelegate> delegate) {
  // This is checked before the move, since a moved-from weak_ptr always reads as expired.
  const bool none = delegate.expired();
  {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
    calls_.push_back(none ? "setDelegate(none)" : "setDelegate");
  }
  // As the real client: clearing the delegate ends an attempt under way.
  if (none) setConnecting(false);
}

std::shared_ptr<OrbelClientWebSocketDelegate> FakeWebSocket::currentDelegate() const {
  std::lock_guard lock(mutex_);
  return delegate_.lock();
}

std::vector<std::string> FakeWebSocket::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

void FakeWebSocket::setConnecting(bool connecting) {
  // exchange notifies observers only on a real change: setting false twice notifies once.
  if (connecting_.exchange(connecting) != connecting) notifyObservers(kIsConnectingKey);
}

void FakeWebSocket::open() {
  connected_ = true;
  setConnecting(false);
  if (auto d = currentDelegate()) d->socketDidOpen(self());
}

void FakeWebSocket::failToOpen() {
  connected_ = false;
  setConnecting(false);
  if (auto d = currentDelegate()) d->socketCouldNotOpen(self());
}

void FakeWebSocket::closeByServer() {
  // Unlike open and failToOpen, closing and losing the connection leave connecting_ as it was.
  connected_ = false;
  if (auto d = currentDelegate()) d->socketDidClose(self());
}

void FakeWebSocket::loseConnection() {
  connected_ = false;
  if (auto d = currentDelegate()) d->socketDidLoseConnection(self());
}

void FakeWebSocket::reconnect() {
  connected_ = true;
  setConnecting(false);
  if (auto d = currentDelegate()) d->socketDidAutomaticallyReconnect(self());
}

void FakeWebSocket::refuseProtocol() {
  // This touches neither flag.
  if (auto d = currentDelegate()) d->socketDoesNotSupportProtocol(self());
}

void FakeWebSocket::receive(const boost::json::object& event) {
  if (auto d = currentDelegate()) d->socketDidReceiveEvent(self(), event);
}

OrbelClientWebSocket::Factory FakeWebSocketFactory::factory() {
  // The closure holds its own copy of the shared_ptr, so State outlives the factory object and the
  // sockets it makes still land in the shared list.
  auto state = state_;
  return [state](const std::string& host, std::int32_t port, const std::string& path,
                 const std::string& protocol) -> std::shared_ptr<OrbelClientWebSocket> {
    auto socket = std::make_shared<FakeWebSocket>(host, port, path, protocol);
    std::lock_guard lock(state->mutex);
    state->sockets.push_back(socket);
    return socket;
  };
}

std::vector<std::shared_ptr<FakeWebSocket>> FakeWebSocketFactory::sockets() const {
  std::lock_guard lock(state_->mutex);
  return state_->sockets;
}

std::shared_ptr<FakeWebSocket> FakeWebSocketFactory::latest(const std::string& path) const {
  std::lock_guard lock(state_->mutex);
  // The walk goes newest first, so when two sockets were made for one path, the later one is
  // returned.
  for (auto it = state_->sockets.rbegin(); it != state_->sockets.rend(); ++it) {
    if ((*it)->path() == path) return *it;
  }
  return nullptr;
}

std::size_t FakeWebSocketFactory::count() const {
  std::lock_guard lock(state_->mutex);
  return state_->sockets.size();
}
