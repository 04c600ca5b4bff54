#include "net/BeastWebSocket.h"

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <boost/json/parse.hpp>
#include <chrono>
#include <cmath>
#include <mutex>
#include <random>
#include <utility>

#include "net/CallbackPool.h"
#include "net/OrbelClientWebSocketOptions.h"
#include "platform/ConsoleLog.h"
#include "platform/TaskQueue.h"

namespace didi::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

// Seeds for the sessions' retry spread: one draw from the system's entropy per process, then a
// different seed per session. (A std::random_device per socket opened the entropy source once
// for each of a show's thousand sockets.)
std::uint32_t sessionSeed() {
  static const std::uint32_t base = std::random_device{}();
  static std::atomic<std::uint32_t> next{0};
  return base + 0x9E3779B9u * ++next;
}

std::chrono::steady_clock::duration toDuration(double seconds) {
  if (!std::isfinite(seconds) || seconds <= 0) seconds = 0.001;
  seconds = std::min(seconds, 86400.0);
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(seconds));
}

// The path goes into the request line as it is; it must already be encoded. Anything that
// would break the request line or change its meaning fails the attempt instead.
bool isValidRequestPath(const std::string& path) {
  for (unsigned char c : path) {
    if (c <= 0x20 || c >= 0x7f || c == '#') return false;
  }
  return true;
}

}  // namespace

// Lives on the I/O thread (its strand); the socket object talks to it from any thread through
// the mutex-guarded state and posted calls. Every asynchronous handler holds the session (and
// the connection it belongs to), so both outlive the socket object when needed.
class BeastWebSocket::Session : public std::enable_shared_from_this<Session> {
 public:
  Session(std::weak_ptr<BeastWebSocket> owner, std::string host, std::int32_t port,
          std::string path, std::string protocol, TaskQueue& io, CallbackPool& callbacks)
      : owner_(std::move(owner)),
        host_(std::move(host)),
        port_(port),
        path_(std::move(path)),
        protocol_(std::move(protocol)),
        strand_(asio::make_strand(io.context())),
        lane_(callbacks.makeLane()),
        retryTimer_(strand_),
        random_(sessionSeed()) {}

  // Any thread.
  bool connect(double timeoutSeconds);
  void stop();
  // Ends an attempt under way or a retry waiting, with no report; an open connection stays.
  void abandonAttempt();
  bool isConnecting() const { return connecting_.load(); }
  bool isConnected() const { return connected_.load(); }

 private:
  enum class Phase { Idle, Connecting, Open, Waiting };
  using Strand = asio::strand<asio::io_context::executor_type>;
  using Callback = void (OrbelClientWebSocketDelegate::*)(const Socket&);

  // One attempt and, if it succeeds, the open connection. Each attempt gets a new one: a Beast
  // stream is not reusable after a failure or a close.
  struct Connection {
    explicit Connection(const Strand& strand, std::uint64_t generation)
        : generation(generation), resolver(strand), ws(strand), attemptTimer(strand) {}
    const std::uint64_t generation;
    tcp::resolver resolver;
    websocket::stream<beast::tcp_stream> ws;
    asio::steady_timer attemptTimer;
    beast::flat_buffer buffer;
    websocket::response_type response;
    std::string target;
    bool open = false;
    bool timedOut = false;
  };
  using ConnectionPtr = std::shared_ptr<Connection>;

  // I/O thread.
  void startAttempt(std::uint64_t generation);
  void onResolved(const ConnectionPtr& c, error_code ec, const tcp::resolver::results_type& r);
  void onConnected(const ConnectionPtr& c, error_code ec);
  void onHandshake(const ConnectionPtr& c, error_code ec);
  void onAttemptTimeout(const ConnectionPtr& c, error_code ec);
  void opened(const ConnectionPtr& c);
  void read(const ConnectionPtr& c);
  void onRead(const ConnectionPtr& c, error_code ec);
  void attemptFailed(const ConnectionPtr& c, const std::string& reason);
  void protocolRefused(const ConnectionPtr& c, const std::string& answered);
  void connectionEnded(const ConnectionPtr& c, error_code ec);
  bool enterWaitingOrIdle(std::uint64_t generation);
  void startRetryTimer(std::uint64_t generation);
  void onRetryTimer(std::uint64_t generation);
  bool isCurrent(const ConnectionPtr& c) const;
  void closeQuietly(const ConnectionPtr& c);
  void closeGracefully(const ConnectionPtr& c,
                       websocket::close_code code = websocket::close_code::normal);
  std::string label() const;
  std::string resolveHost() const;
  std::string hostHeader() const;

  // Any thread: goes idle, retries nothing more and closes what is open or opening.
  // With keepOpen an open connection (and an idle session) is left as it is.
  void halt(bool keepOpen);
  // Guarded by mutex_; sets the public flags and tells whether isConnecting changed.
  bool setPhaseLocked(Phase phase);
  // Any thread: queue the change report / a delegate call on this socket's lane.
  void notifyConnecting();
  void deliver(Callback callback);
  void deliverMessage(std::string text);

  const std::weak_ptr<BeastWebSocket> owner_;
  const std::string host_;
  const std::int32_t port_;
  const std::string path_;
  const std::string protocol_;
  const Strand strand_;
  const std::shared_ptr<CallbackPool::Lane> lane_;

  mutable std::mutex mutex_;
  Phase phase_ = Phase::Idle;           // guarded by mutex_
  bool reconnect_ = false;              // guarded: retry after losses and failed attempts
  bool retrying_ = false;               // guarded: the current attempt is an automatic one
  std::uint64_t generation_ = 0;        // guarded: bumped by connect() and stop()
  double attemptTimeoutSeconds_ = 5.0;  // guarded
  std::atomic<bool> connecting_{false};
  std::atomic<bool> connected_{false};

  // I/O thread only.
  ConnectionPtr connection_;
  asio::steady_timer retryTimer_;
  double backoffSeconds_ = 0;
  std::minstd_rand random_;
};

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

// ---- I/O thread -----------------------------------------------------------------------------

std::string BeastWebSocket::Session::label() const {
  std::string name;
  if (auto socket = owner_.lock()) name = socket->displayName();
  return fmt::format("WebSocket '{}' ({}:{}/{})", name, host_, port_, path_);
}

std::string BeastWebSocket::Session::resolveHost() const {
  if (host_.size() > 2 && host_.front() == '[' && host_.back() == ']') {
    return host_.substr(1, host_.size() - 2);
  }
  return host_;
}

std::string BeastWebSocket::Session::hostHeader() const {
  const bool bareIPv6 = host_.find(':') != std::string::npos && host_.front() != '[';
  return (bareIPv6 ? "[" + host_ + "]" : host_) + ":" + std::to_string(port_);
}

bool BeastWebSocket::Session::isCurrent(const ConnectionPtr& c) const {
  if (c != connection_) return false;
  std::lock_guard lock(mutex_);
  return c->generation == generation_;
}

void BeastWebSocket::Session::startAttempt(std::uint64_t generation) {
  double timeoutSeconds = 0;
  bool automatic = false;
  {
    std::lock_guard lock(mutex_);
    if (generation != generation_ || phase_ != Phase::Connecting) return;
    timeoutSeconds = attemptTimeoutSeconds_;
    automatic = retrying_;
  }
  retryTimer_.cancel();
  if (auto old = std::move(connection_)) closeQuietly(old);
  if (!automatic) backoffSeconds_ = 0;

  auto c = std::make_shared<Connection>(strand_, generation);
  connection_ = c;
  auto self = shared_from_this();
  c->attemptTimer.expires_after(toDuration(timeoutSeconds));
  c->attemptTimer.async_wait([self, c](error_code ec) { self->onAttemptTimeout(c, ec); });
  if (port_ < 1 || port_ > 65535) return attemptFailed(c, "the port number is not valid");
  if (!isValidRequestPath(path_)) return attemptFailed(c, "the path is not a valid request target");
  c->target = "/" + path_;
  // An address needs no name lookup: asio's lookup runs on a thread of its own, a hop (and a
  // thread) per socket that a show of a thousand project sockets to one address can spare.
  error_code notAnAddress;
  const auto address = asio::ip::make_address(resolveHost(), notAnAddress);
  if (!notAnAddress) {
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
  if (ec == asio::error::operation_aborted || !isCurrent(c) || c->open) return;
  // Cancelling the pending step makes it fail; that step's handler reports the failure.
  c->timedOut = true;
  c->resolver.cancel();
  beast::get_lowest_layer(c->ws).close();
}

void BeastWebSocket::Session::onResolved(const ConnectionPtr& c, error_code ec,
                                         const tcp::resolver::results_type& results) {
  if (!isCurrent(c)) return;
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
  c->attemptTimer.cancel();
  if (c->timedOut) return attemptFailed(c, "timed out");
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
  timeout.handshake_timeout = toDuration(timing.closeTimeoutSeconds);
  timeout.idle_timeout = toDuration(timing.idleTimeoutSeconds);
  timeout.keep_alive_pings = true;
  c->ws.set_option(timeout);
  c->open = true;

  bool automatic = false;
  bool changed = false;
  {
    std::lock_guard lock(mutex_);
    if (c->generation != generation_) return;
    automatic = retrying_;
    changed = setPhaseLocked(Phase::Open);
  }
  backoffSeconds_ = 0;
  if (changed) notifyConnecting();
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
  if (connection_ == c) connection_.reset();
  bool automatic = false;
  {
    std::lock_guard lock(mutex_);
    if (c->generation != generation_) return;
    automatic = retrying_;
  }
  const std::string why = c->timedOut ? "timed out" : reason;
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
  closeGracefully(c, websocket::close_code::protocol_error);
  if (changed) notifyConnecting();
  deliver(&OrbelClientWebSocketDelegate::socketDoesNotSupportProtocol);
}

void BeastWebSocket::Session::connectionEnded(const ConnectionPtr& c, error_code ec) {
  // A close frame from the server (a restarting server sends one) counts as a loss for
  // reconnection, but is reported as a close.
  const bool closedByServer = ec == websocket::error::closed;
  connection_.reset();
  closeQuietly(c);
  if (closedByServer) {
    didi::consoleLogf("{}: closed by the server (code {})", label(), c->ws.reason().code);
  } else {
    didi::consoleLogf("{}: lost the connection: {}", label(), ec.message());
  }
  const bool retry = enterWaitingOrIdle(c->generation);
  deliver(closedByServer ? &OrbelClientWebSocketDelegate::socketDidClose
                         : &OrbelClientWebSocketDelegate::socketDidLoseConnection);
  if (retry) startRetryTimer(c->generation);
}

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
  backoffSeconds_ = backoffSeconds_ <= 0
                        ? timing.reconnectInitialDelaySeconds
                        : std::min(backoffSeconds_ * 2, timing.reconnectMaxDelaySeconds);
  // Spread so that many sockets losing one server do not all come back at the same instant.
  std::uniform_real_distribution<double> spread(0.75, 1.25);
  const double delay = backoffSeconds_ * spread(random_);
  retryTimer_.expires_after(toDuration(delay));
  retryTimer_.async_wait([self = shared_from_this(), generation](error_code ec) {
    if (ec != asio::error::operation_aborted) self->onRetryTimer(generation);
  });
}

void BeastWebSocket::Session::onRetryTimer(std::uint64_t generation) {
  bool changed = false;
  {
    std::lock_guard lock(mutex_);
    if (generation != generation_ || phase_ != Phase::Waiting || !reconnect_) return;
    retrying_ = true;
    changed = setPhaseLocked(Phase::Connecting);
  }
  if (changed) notifyConnecting();
  startAttempt(generation);
}

void BeastWebSocket::Session::closeQuietly(const ConnectionPtr& c) {
  c->attemptTimer.cancel();
  c->resolver.cancel();
  beast::get_lowest_layer(c->ws).close();
}

void BeastWebSocket::Session::closeGracefully(const ConnectionPtr& c, websocket::close_code code) {
  if (!c->open || !c->ws.is_open()) return closeQuietly(c);
  c->attemptTimer.cancel();
  // Best effort, bounded by the close timeout; the handler keeps the connection alive until
  // Beast has torn it down.
  websocket::stream_base::timeout timeout{};
  timeout.handshake_timeout = toDuration(OrbelClientWebSocketOptions::timing().closeTimeoutSeconds);
  timeout.idle_timeout = websocket::stream_base::none();
  timeout.keep_alive_pings = false;
  c->ws.set_option(timeout);
  c->ws.async_close(code, [c](error_code) {});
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
