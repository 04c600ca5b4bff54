/*
 * Drives one socket's connection on its strand. startAttempt makes a fresh Connection, then a name
 * lookup (skipped for a literal address), the TCP connect, the WebSocket handshake and a read loop
 * follow, each handler passing the same Connection on. Each handler first checks that its
 * Connection is still current, both as connection_ and by generation, so work left from an
 * abandoned attempt ends quietly. Failed attempts and lost connections go through
 * enterWaitingOrIdle, which picks Waiting when reconnect_ is set and then arms a spread, doubling
 * retry timer that restarts the chain. Phase and flags change under mutex_, and delegate calls are
 * queued through deliver.
 */
#include "net/BeastWebSocketSession.h"

namespace didi::net {

using beastws::isValidRequestPath;
using beastws::toDuration;

// ---- I/O thread -----------------------------------------------------------------------------

std::string BeastWebSocket::Session::label() const {
  std::string name;
  // When the owning socket is already gone, the log label carries an empty name.
  if (auto socket = owner_.lock()) name = socket->displayName();
  return fmt::format("WebSocket '{}' ({}:{}/{})", name, host_, port_, path_);
}

std::string BeastWebSocket::Session::resolveHost() const {
  // Strips the brackets of an IPv6 literal, so "[::1]" is looked up as "::1"; a bare "[]" has size
  // 2 and is passed on unchanged.
  if (host_.size() > 2 && host_.front() == '[' && host_.back() == ']') {
    return host_.substr(1, host_.size() - 2);
  }
  return host_;
}

std::string BeastWebSocket::Session::hostHeader() const {
  // The Host header needs brackets around an IPv6 address: host "::1" with port 8080 gives
  // "[::1]:8080", "[::1]" keeps its own, and "example" gives "example:8080".
  const bool bareIPv6 = host_.find(':') != std::string::npos && host_.front() != '[';
  return (bareIPv6 ? "[" + host_ + "]" : host_) + ":" + std::to_string(port_);
}

bool BeastWebSocket::Session::isCurrent(const ConnectionPtr& c) const {
  // connection_ is touched only on this thread, so comparing it needs no lock; the generation
  // check under the mutex catches a connection made stale from another thread.
  if (c != connection_) return false;
  std::lock_guard lock(mutex_);
  return c->generation == generation_;
}

void BeastWebSocket::Session::startAttempt(std::uint64_t generation) {
  double timeoutSeconds = 0;
  bool automatic = false;
  {
    std::lock_guard lock(mutex_);
    // A newer generation or a phase other than Connecting means the request was overtaken before
    // this call ran, so nothing starts.
    if (generation != generation_ || phase_ != Phase::Connecting) return;
    timeoutSeconds = attemptTimeoutSeconds_;
    automatic = retrying_;
  }
  retryTimer_.cancel();
  // The old connection is closed and dropped before the new one replaces it; its pending handlers
  // then fail isCurrent and report nothing.
  if (auto old = std::move(connection_)) closeQuietly(old);
  // A manual connect restarts the backoff from the initial delay; an automatic retry keeps its
  // growing delay.
  if (!automatic) backoffSeconds_ = 0;

  auto c = std::make_shared<Connection>(strand_, generation);
  connection_ = c;
  auto self = shared_from_this();
  // One timer bounds lookup, connect and handshake together; toDuration turns a zero, negative or
  // non-finite timeout into a millisecond and caps it at a day.
  c->attemptTimer.expires_after(toDuration(timeoutSeconds));
  c->attemptTimer.async_wait([self, c](error_code ec) { self->onAttemptTimeout(c, ec); });
  // Bad ports and paths fail after connection_ is set, so they are reported and retried like any
  // other failed attempt.
  if (port_ < 1 || port_ > 65535) return attemptFailed(c, "the port number is not valid");
  if (!isValidRequestPath(path_)) return attemptFailed(c, "the path is not a valid request target");
  c->target = "/" + path_;
  // An address needs no name lookup: asio's lookup runs on a thread of its own, a hop (and a
  // thread) per socket that a show of a thousand project sockets to one address can spare.
  error_code notAnAddress;
  const auto address = asio::ip::make_address(resolveHost(), notAnAddress);
  if (!notAnAddress) {
    // For an address the results are built from one endpoint, so onResolved runs at once, inside
    // startAttempt.
    return onResolved(c, {},
                      tcp::resolver::results_type::create(
                          tcp::endpoint(address, static_cast<unsigned short>(port_)), resolveHost(),
                          std::to_string(port_)));
  }
  c->resolver.async_resolve(resolveHost(), std::to_string(port_),
                            [self, c](error_code ec, const tcp::resolver::results_type& results) {
                              self->onResolved(c, ec, results);
                            });
}

void BeastWebSocket::Session::onAttemptTimeout(const ConnectionPtr& c, error_code ec) {
  // Aborted timers, stale attempts and attempts that already opened ignore the timeout.
  if (ec == asio::error::operation_aborted || !isCurrent(c) || c->open) return;
  // Cancelling the pending step makes it fail; that step's handler reports the failure.
  c->timedOut = true;
  c->resolver.cancel();
  beast::get_lowest_layer(c->ws).close();
}

void BeastWebSocket::Session::onResolved(const ConnectionPtr& c, error_code ec,
                                         const tcp::resolver::results_type& results) {
  if (!isCurrent(c)) return;
  // timedOut is checked besides ec because a step that finished just as the timer fired can still
  // report success.
  if (ec || c->timedOut) return attemptFailed(c, ec.message());
  beast::get_lowest_layer(c->ws).async_connect(
      results, [self = shared_from_this(), c](error_code ec, const tcp::endpoint&) {
        self->onConnected(c, ec);
      });
}

void BeastWebSocket::Session::onConnected(const ConnectionPtr& c, error_code ec) {
  if (!isCurrent(c)) return;
  if (ec || c->timedOut) return attemptFailed(c, ec.message());
  // The attempt timer bounds the handshake; Beast's own timers start once the socket is open.
  c->ws.set_option(websocket::stream_base::timeout{websocket::stream_base::none(),
                                                   websocket::stream_base::none(), false});
  // The copied protocol string keeps the decorator valid for the stream's life; each handshake
  // request carries it in Sec-WebSocket-Protocol.
  c->ws.set_option(
      websocket::stream_base::decorator([protocol = protocol_](websocket::request_type& request) {
        request.set(http::field::sec_websocket_protocol, protocol);
      }));
  c->ws.async_handshake(
      c->response, hostHeader(), c->target,
      [self = shared_from_this(), c](error_code ec) { self->onHandshake(c, ec); });
}

void BeastWebSocket::Session::onHandshake(const ConnectionPtr& c, error_code ec) {
  if (!isCurrent(c)) return;
  // Cancelled before any outcome, so a late timeout cannot cut a success; a timeout that already
  // fired still wins through timedOut.
  c->attemptTimer.cancel();
  if (c->timedOut) return attemptFailed(c, "timed out");
  // A refused upgrade reports the reply's status, for example "the server declined the upgrade
  // (HTTP 404)".
  if (ec == websocket::error::upgrade_declined) {
    return attemptFailed(
        c, fmt::format("the server declined the upgrade (HTTP {})", c->response.result_int()));
  }
  if (ec) return attemptFailed(c, ec.message());
  // Beast accepts any answer to the requested sub-protocol; the server must echo ours.
  const auto answered = c->response[http::field::sec_websocket_protocol];
  if (answered != protocol_) return protocolRefused(c, std::string(answered));
  opened(c);
}

void BeastWebSocket::Session::opened(const ConnectionPtr& c) {
  const auto timing = OrbelClientWebSocketOptions::timing();
  websocket::stream_base::timeout timeout{};
  // Once open, Beast's timers take over: the close handshake is bounded by closeTimeoutSeconds and
  // a silent link by idleTimeoutSeconds, with keep-alive pings sent meanwhile.
  timeout.handshake_timeout = toDuration(timing.closeTimeoutSeconds);
  timeout.idle_timeout = toDuration(timing.idleTimeoutSeconds);
  timeout.keep_alive_pings = true;
  c->ws.set_option(timeout);
  c->open = true;

  bool automatic = false;
  bool changed = false;
  {
    std::lock_guard lock(mutex_);
    // A generation changed from another thread since the attempt began means this connection is
    // not wanted: nothing is reported and no read starts.
    if (c->generation != generation_) return;
    automatic = retrying_;
    changed = setPhaseLocked(Phase::Open);
  }
  backoffSeconds_ = 0;
  if (changed) notifyConnecting();
  // An automatic retry that opens is reported as a reconnection, not as an open.
  deliver(automatic ? &OrbelClientWebSocketDelegate::socketDidAutomaticallyReconnect
                    : &OrbelClientWebSocketDelegate::socketDidOpen);
  read(c);
}

void BeastWebSocket::Session::read(const ConnectionPtr& c) {
  c->ws.async_read(c->buffer, [self = shared_from_this(), c](error_code ec, std::size_t) {
    self->onRead(c, ec);
  });
}

void BeastWebSocket::Session::onRead(const ConnectionPtr& c, error_code ec) {
  if (!isCurrent(c)) return;  // closed by us: quiet
  if (ec) return connectionEnded(c, ec);
  // Text goes to the delegate; binary messages are only logged, and the buffer is emptied either
  // way before the next read.
  if (c->ws.got_text()) {
    deliverMessage(beast::buffers_to_string(c->buffer.data()));
  } else {
    didi::consoleLogf("{}: dropped a binary message", label());
  }
  c->buffer.consume(c->buffer.size());
  read(c);
}

void BeastWebSocket::Session::attemptFailed(const ConnectionPtr& c, const std::string& reason) {
  closeQuietly(c);
  // The connection is dropped before the generation check, so even a stale attempt leaves nothing
  // behind.
  if (connection_ == c) connection_.reset();
  bool automatic = false;
  {
    std::lock_guard lock(mutex_);
    if (c->generation != generation_) return;
    automatic = retrying_;
  }
  // A timeout overrides the step's own error text, which would otherwise describe the cancelled
  // operation.
  const std::string why = c->timedOut ? "timed out" : reason;
  // The phase change is queued on the lane before the delegate's callback, and the retry timer
  // starts only after both.
  const bool retry = enterWaitingOrIdle(c->generation);
  if (automatic) {
    // Retries fail quietly towards the delegate: the first failure was reported already.
    didi::consoleLogf("{}: reconnection failed: {}", label(), why);
  } else {
    didi::consoleLogf("{}: could not open: {}", label(), why);
    deliver(&OrbelClientWebSocketDelegate::socketCouldNotOpen);
  }
  if (retry) startRetryTimer(c->generation);
}

void BeastWebSocket::Session::protocolRefused(const ConnectionPtr& c, const std::string& answered) {
  didi::consoleLogf("{}: the server answered sub-protocol '{}' instead of '{}'", label(), answered,
                    protocol_);
  bool changed = false;
  {
    std::lock_guard lock(mutex_);
    if (c->generation != generation_) return;
    // Retrying cannot help until someone connects again (a server of another version).
    reconnect_ = false;
    changed = setPhaseLocked(Phase::Idle);
  }
  connection_.reset();
  c->open = true;  // the handshake completed: close with a close frame
  // The close frame carries protocol_error so the server sees why the session ended.
  closeGracefully(c, websocket::close_code::protocol_error);
  if (changed) notifyConnecting();
  deliver(&OrbelClientWebSocketDelegate::socketDoesNotSupportProtocol);
}

void BeastWebSocket::Session::connectionEnded(const ConnectionPtr& c, error_code ec) {
  // A close frame from the server (a restarting server sends one) counts as a loss for
  // reconnection, but is reported as a close.
  const bool closedByServer = ec == websocket::error::closed;
  // Cleared first, so any further handler of this connection fails isCurrent and stays quiet.
  connection_.reset();
  closeQuietly(c);
  if (closedByServer) {
    // The code comes from the server's close frame as Beast recorded it.
    didi::consoleLogf("{}: closed by the server (code {})", label(), c->ws.reason().code);
  } else {
    didi::consoleLogf("{}: lost the connection: {}", label(), ec.message());
  }
  const bool retry = enterWaitingOrIdle(c->generation);
  deliver(closedByServer ? &OrbelClientWebSocketDelegate::socketDidClose
                         : &OrbelClientWebSocketDelegate::socketDidLoseConnection);
  if (retry) startRetryTimer(c->generation);
}

// Returns true only for the current generation with reconnect_ set; a stale generation changes
// nothing and asks for no retry.
bool BeastWebSocket::Session::enterWaitingOrIdle(std::uint64_t generation) {
  bool retry = false;
  bool changed = false;
  {
    std::lock_guard lock(mutex_);
    if (generation != generation_) return false;
    retry = reconnect_;
    changed = setPhaseLocked(retry ? Phase::Waiting : Phase::Idle);
  }
  if (changed) notifyConnecting();
  return retry;
}

void BeastWebSocket::Session::startRetryTimer(std::uint64_t generation) {
  const auto timing = OrbelClientWebSocketOptions::timing();
  // The delay doubles up to the maximum: with an initial 1 s and a maximum of 30 s the delays run
  // 1, 2, 4, 8, 16, 30, 30 seconds.
  backoffSeconds_ = backoffSeconds_ <= 0
                        ? timing.reconnectInitialDelaySeconds
                        : std::min(backoffSeconds_ * 2, timing.reconnectMaxDelaySeconds);
  // Spread so that many sockets losing one server do not all come back at the same instant.
  std::uniform_real_distribution<double> spread(0.75, 1.25);
  // The spread scales each delay by 0.75 to 1.25, so a backoff of 8 s waits between 6 and 10 s.
  const double delay = backoffSeconds_ * spread(random_);
  retryTimer_.expires_after(toDuration(delay));
  retryTimer_.async_wait([self = shared_from_this(), generation](error_code ec) {
    // A cancelled timer, from a new attempt or a stop, leaves no retry.
    if (ec != asio::error::operation_aborted) self->onRetryTimer(generation);
  });
}

void BeastWebSocket::Session::onRetryTimer(std::uint64_t generation) {
  bool changed = false;
  {
    std::lock_guard lock(mutex_);
    // A change of generation, phase or reconnect_ since the timer was armed cancels the retry.
    if (generation != generation_ || phase_ != Phase::Waiting || !reconnect_) return;
    // Marks the coming attempt automatic: its failure is only logged and its success reported as a
    // reconnection.
    retrying_ = true;
    changed = setPhaseLocked(Phase::Connecting);
  }
  if (changed) notifyConnecting();
  startAttempt(generation);
}

void BeastWebSocket::Session::closeQuietly(const ConnectionPtr& c) {
  c->attemptTimer.cancel();
  c->resolver.cancel();
  // Closing the TCP stream makes any pending read, connect or handshake complete with an error.
  beast::get_lowest_layer(c->ws).close();
}

void BeastWebSocket::Session::closeGracefully(const ConnectionPtr& c, websocket::close_code code) {
  // A close frame needs an open WebSocket; anything else gets only the quiet close.
  if (!c->open || !c->ws.is_open()) return closeQuietly(c);
  c->attemptTimer.cancel();
  // Best effort, bounded by the close timeout; the handler keeps the connection alive until
  // Beast has torn it down.
  websocket::stream_base::timeout timeout{};
  timeout.handshake_timeout = toDuration(OrbelClientWebSocketOptions::timing().closeTimeoutSeconds);
  timeout.idle_timeout = websocket::stream_base::none();
  timeout.keep_alive_pings = false;
  c->ws.set_option(timeout);
  // The empty handler holds the connection, so the stream lives until Beast finishes or times out
  // the close.
  c->ws.async_close(code, [c](error_code) {});
}

}  // namespace didi::net
