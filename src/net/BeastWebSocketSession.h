#pragma once
// The session behind a BeastWebSocket, which lives on the I/O thread, and the helpers of its
// two source files (BeastWebSocket.cpp: what runs on any thread and the socket object;
// BeastWebSocketSession.cpp: the I/O thread's side). Private to those files.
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

namespace beastws {

// Seeds for the sessions' retry spread: one draw from the system's entropy per process, then a
// different seed per session. (A std::random_device per socket opened the entropy source once
// for each of a show's thousand sockets.)
inline std::uint32_t sessionSeed() {
  static const std::uint32_t base = std::random_device{}();
  static std::atomic<std::uint32_t> next{0};
  return base + 0x9E3779B9u * ++next;
}

inline std::chrono::steady_clock::duration toDuration(double seconds) {
  if (!std::isfinite(seconds) || seconds <= 0) seconds = 0.001;
  seconds = std::min(seconds, 86400.0);
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(seconds));
}

// The path goes into the request line as it is; it must already be encoded. Anything that
// would break the request line or change its meaning fails the attempt instead.
inline bool isValidRequestPath(const std::string& path) {
  for (unsigned char c : path) {
    if (c <= 0x20 || c >= 0x7f || c == '#') return false;
  }
  return true;
}

}  // namespace beastws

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
        random_(beastws::sessionSeed()) {}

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

}  // namespace didi::net
