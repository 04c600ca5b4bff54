#include "net/BeastWebSocketSession.h"

namespace didi::net {

using beastws::toDuration;

// ---- any thread -----------------------------------------------------------------------------

bool BeastWebSocket::Session::setPhaseLocked(Phase phase) {
  phase_ = phase;
  connected_.store(phase == Phase::Open);
  const bool connecting = phase == Phase::Connecting;
  return connecting_.exchange(connecting) != connecting;
}

bool BeastWebSocket::Session::connect(double timeoutSeconds) {
  std::uint64_t generation = 0;
  bool changed = false;
  {
    std::lock_guard lock(mutex_);
    if (phase_ == Phase::Connecting || phase_ == Phase::Open) return false;
    reconnect_ = true;
    retrying_ = false;
    generation = ++generation_;
    attemptTimeoutSeconds_ = timeoutSeconds;
    changed = setPhaseLocked(Phase::Connecting);
  }
  if (changed) notifyConnecting();
  asio::post(strand_, [self = shared_from_this(), generation] { self->startAttempt(generation); });
  return true;
}

void BeastWebSocket::Session::stop() {
  halt(false);
}

void BeastWebSocket::Session::abandonAttempt() {
  halt(true);
}

void BeastWebSocket::Session::halt(bool keepOpen) {
  bool changed = false;
  {
    std::lock_guard lock(mutex_);
    if (keepOpen && (phase_ == Phase::Open || phase_ == Phase::Idle)) return;
    reconnect_ = false;
    // Every handler and timer of the attempt in progress checks the generation: none of them
    // reports, retries or reconnects after this.
    ++generation_;
    changed = setPhaseLocked(Phase::Idle);
  }
  if (changed) notifyConnecting();
  asio::post(strand_, [self = shared_from_this()] {
    self->retryTimer_.cancel();
    if (auto c = std::move(self->connection_)) self->closeGracefully(c);
  });
}

void BeastWebSocket::Session::notifyConnecting() {
  lane_->post([owner = owner_] {
    if (auto socket = owner.lock()) socket->notifyObservers(OrbelClientWebSocket::kIsConnectingKey);
  });
}

void BeastWebSocket::Session::deliver(Callback callback) {
  lane_->post([owner = owner_, callback] {
    if (auto socket = owner.lock()) {
      socket->callDelegate([callback](OrbelClientWebSocketDelegate& delegate, const Socket& s) {
        (delegate.*callback)(s);
      });
    }
  });
}

void BeastWebSocket::Session::deliverMessage(std::string text) {
  // Decoded on the callback thread: the one I/O thread serves every socket.
  lane_->post([owner = owner_, text = std::move(text)] {
    auto socket = owner.lock();
    if (!socket) return;
    error_code ec;
    boost::json::value value = boost::json::parse(text, ec);
    if (ec || !value.is_object()) {
      didi::consoleLogf("WebSocket '{}': dropped a message that is not a JSON object ({} bytes)",
                        socket->displayName(), text.size());
      return;
    }
    socket->callDelegate([&value](OrbelClientWebSocketDelegate& delegate, const Socket& s) {
      delegate.socketDidReceiveEvent(s, value.as_object());
    });
  });
}

// ---- the socket object ----------------------------------------------------------------------

std::shared_ptr<BeastWebSocket> BeastWebSocket::make(const std::string& host, std::int32_t port,
                                                     const std::string& path,
                                                     const std::string& protocol, TaskQueue& io,
                                                     CallbackPool& callbacks) {
  auto socket = std::make_shared<BeastWebSocket>(Key(), host, port, path, protocol);
  socket->session_ = std::make_shared<Session>(socket, host, port, path, protocol, io, callbacks);
  return socket;
}

BeastWebSocket::BeastWebSocket(Key, const std::string& host, std::int32_t port,
                               const std::string& path, const std::string& protocol)
    : OrbelClientWebSocket(host, port, path, protocol) {}

BeastWebSocket::~BeastWebSocket() {
  if (session_) session_->stop();
}

bool BeastWebSocket::connectWithTimeout(double seconds) {
  return session_->connect(seconds);
}

void BeastWebSocket::disconnect() {
  session_->stop();
}

void BeastWebSocket::setDelegate(std::weak_ptr<OrbelClientWebSocketDelegate> delegate) {
  const bool none = delegate.expired();
  delegate_.store(std::move(delegate));
  // An owner clears the delegate when it lets the socket go. The object may live on for a while
  // (a callback in flight holds it, or any other reference), so the attempt under way and the
  // retries end now rather than in the destructor: nobody would hear their outcome, and a
  // given-up socket must not go on dialling the server.
  if (none) session_->abandonAttempt();
}

bool BeastWebSocket::isConnecting() const {
  return session_->isConnecting();
}

bool BeastWebSocket::isConnected() const {
  return session_->isConnected();
}

void BeastWebSocket::callDelegate(
    const std::function<void(OrbelClientWebSocketDelegate&, const Socket&)>& call) {
  // Read at the moment the callback starts: once setDelegate(none) has returned, no callback
  // begins; the reference taken here keeps the delegate alive for this call.
  const auto delegate = delegate_.load().lock();
  if (!delegate) return;
  const Socket self = shared_from_this();
  call(*delegate, self);
}

}  // namespace didi::net
