// The emulator's transport: one Beast server for HTTP and WebSocket on one port, run by one
// io_context on a thread of its own. This is the emulator's only file that includes Beast and
// Asio. Every socket object lives on the io thread; the public methods post their I/O work
// there, and the server's state is asked, under its own lock, what to answer.
#include "cg3-emulator/Transport.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <deque>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <utility>

#include <boost/asio/compose.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "cg3-emulator/ErrorDomain.h"

namespace didi::emulator {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

constexpr const char* kServerName = "cg3-emulator";

std::string toLower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// ---- a stream layer that a frozen server stops using ---------------------------------------
// Sits between the WebSocket stream and TCP. While the server is frozen every read and write is
// parked on a gate timer instead of reaching the socket, so the WebSocket layer neither reads
// pings nor writes pongs or messages: the client sees a hung peer. Unfreezing (or tearing the
// connection down) cancels the gate and the parked operations go on. Io thread only.
class FreezableStream {
 public:
  using executor_type = beast::tcp_stream::executor_type;
  using next_layer_type = beast::tcp_stream;

  FreezableStream(tcp::socket&& socket, const bool& frozen)
      : next_(std::move(socket)), gate_(next_.get_executor()), frozen_(frozen) {
    gate_.expires_at(asio::steady_timer::time_point::max());
  }

  executor_type get_executor() noexcept { return next_.get_executor(); }
  next_layer_type& next_layer() noexcept { return next_; }

  // Lets parked operations re-check the frozen flag.
  void wake() { gate_.cancel(); }
  // From now on nothing is parked (the connection is being torn down).
  void release() {
    released_ = true;
    wake();
  }
  bool held() const { return frozen_ && !released_; }

  template <class Buffers, bool Read>
  struct IoOp {
    FreezableStream& s;
    Buffers buffers;
    int state = 0;

    template <class Self>
    void operator()(Self& self, beast::error_code ec = {}, std::size_t n = 0) {
      if (state < 2) {
        if (s.held()) {
          state = 1;
          s.gate_.async_wait(std::move(self));
          return;
        }
        state = 2;
        if constexpr (Read)
          s.next_.async_read_some(buffers, std::move(self));
        else
          s.next_.async_write_some(buffers, std::move(self));
        return;
      }
      self.complete(ec, n);
    }
  };

  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    return asio::async_compose<Token, void(beast::error_code, std::size_t)>(
        IoOp<MutableBuffers, true>{*this, buffers}, token, next_);
  }
  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    return asio::async_compose<Token, void(beast::error_code, std::size_t)>(
        IoOp<ConstBuffers, false>{*this, buffers}, token, next_);
  }

 private:
  beast::tcp_stream next_;
  asio::steady_timer gate_;
  const bool& frozen_;
  bool released_ = false;
};

// The WebSocket layer closes its transport through these (found by argument lookup).
[[maybe_unused]] void teardown(beast::role_type role, FreezableStream& s, beast::error_code& ec) {
  using websocket::teardown;
  teardown(role, s.next_layer().socket(), ec);
}
template <class Handler>
void async_teardown(beast::role_type role, FreezableStream& s, Handler&& handler) {
  using websocket::async_teardown;
  async_teardown(role, s.next_layer().socket(), std::forward<Handler>(handler));
}

// ---- connections ------------------------------------------------------------------------------
// A connection registered with the server; every method runs on the io thread.
class Connection {
 public:
  virtual ~Connection() = default;
  virtual void abort() = 0;         // close the socket now, no goodbye
  virtual void closeWebSocket() {}  // close with a close frame
  virtual void send(const std::string&) {}
  virtual void wake() {}  // the frozen flag changed
};

// The running server: its io thread, its listener and its connections. What requests are
// answered with is the ServerState's business; this only carries it out.
struct Server {
  explicit Server(ServerState& s) : state(s) {}

  ServerState& state;  // thread-safe on its own

  // ---- the running server, guarded by lifeMu (never held while joining) ----
  std::mutex lifeMu;
  std::unique_ptr<asio::io_context> ioc;
  std::unique_ptr<tcp::acceptor> acceptor;
  std::thread thread;
  std::atomic<bool> running{false};
  std::atomic<std::uint16_t> boundPort{0};

  // ---- io thread only ----
  bool frozen = false;

  // ---- the connections, guarded by regMu ----
  struct Entry {
    std::weak_ptr<Connection> connection;
    bool isWebSocket = false;
    bool open = false;                     // WebSocket handshake done and not closed
    std::optional<std::string> projectID;  // none: the general channel
    std::string path;
    bool isOpenWebSocket() const { return isWebSocket && open; }
  };
  mutable std::mutex regMu;
  std::map<std::uint64_t, Entry> registry;
  std::uint64_t nextConnectionID = 1;

  // Any thread. Runs f on the io thread, or drops it when the server is not running.
  void post(std::function<void()> f) {
    std::lock_guard lock(lifeMu);
    if (ioc) asio::post(*ioc, std::move(f));
  }

  std::uint64_t registerConnection(std::weak_ptr<Connection> c, Entry entry) {
    std::lock_guard lock(regMu);
    entry.connection = std::move(c);
    const auto id = nextConnectionID++;
    registry.emplace(id, std::move(entry));
    return id;
  }
  void unregisterConnection(std::uint64_t id) {
    std::lock_guard lock(regMu);
    registry.erase(id);
  }
  void setOpen(std::uint64_t id, bool open) {
    std::lock_guard lock(regMu);
    if (auto it = registry.find(id); it != registry.end()) it->second.open = open;
  }
  template <class Pred>
  std::vector<std::shared_ptr<Connection>> connections(Pred pred) const {
    std::vector<std::shared_ptr<Connection>> out;
    std::lock_guard lock(regMu);
    for (const auto& [id, e] : registry)
      if (pred(e))
        if (auto c = e.connection.lock()) out.push_back(std::move(c));
    return out;
  }

  // Any thread: queue a text frame for the general channel (none) or a project's channels.
  void announce(ServerState::Announcement message) {
    post([this, message = std::move(message)] {
      for (auto& c : connections(
               [&](const Entry& e) { return e.isWebSocket && e.projectID == message.projectID; }))
        c->send(message.text);
    });
  }

  bool start(std::uint16_t port, didi::Error* error);
  void stop();
  void acceptNext(tcp::acceptor& listener);
};

// One HTTP connection: reads requests in turn (keep-alive) and answers each one. An upgrade
// request hands the socket over to a WebSocketSession.
class HttpSession : public Connection, public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(Server& server, tcp::socket&& socket)
      : server_(server), stream_(std::move(socket)), timer_(stream_.get_executor()) {}
  ~HttpSession() override { server_.unregisterConnection(id_); }

  void start() {
    id_ = server_.registerConnection(weak_from_this(), {});
    readNext();
  }

  void abort() override {
    aborted_ = true;
    beast::error_code ec;
    timer_.cancel();
    stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream_.socket().close(ec);
  }

 private:
  // The header first: a client that sent "Expect: 100-continue" (libcurl does for larger PUT
  // bodies) waits for the interim answer before it sends the body.
  void readNext() {
    if (aborted_) return;
    parser_.emplace();
    parser_->header_limit(64 * 1024);
    parser_->body_limit(4 * 1024 * 1024);
    http::async_read_header(
        stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
          if (ec) return self->onRead(ec);
          const auto expect = self->parser_->get()[http::field::expect];
          if (beast::iequals(expect, "100-continue") && !self->parser_->is_done()) {
            static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
            return asio::async_write(self->stream_, asio::buffer(kContinue),
                                     [self](beast::error_code ec2, std::size_t) {
                                       if (ec2) return self->onRead(ec2);
                                       self->readBody();
                                     });
          }
          self->readBody();
        });
  }

  void readBody() {
    http::async_read(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onRead(ec); });
  }

  void onRead(beast::error_code ec);
  void answer(ServerState::Response response, bool keepAlive);
  void writeNext(bool trickle, std::chrono::milliseconds interval);
  void onWritten(beast::error_code ec);

  Server& server_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  asio::steady_timer timer_;
  std::string out_;
  std::size_t written_ = 0;
  bool keepAlive_ = false;
  bool aborted_ = false;
  std::uint64_t id_ = 0;
};

// One open update channel. Messages are written one at a time from a queue; a close frame
// goes out after the queued messages.
class WebSocketSession : public Connection, public std::enable_shared_from_this<WebSocketSession> {
 public:
  WebSocketSession(Server& server, tcp::socket&& socket, std::optional<std::string> projectID,
                   std::string path)
      : server_(server),
        ws_(std::move(socket), server.frozen),
        projectID_(std::move(projectID)),
        path_(std::move(path)) {}
  ~WebSocketSession() override { server_.unregisterConnection(id_); }

  void start(http::request<http::string_body> req, std::optional<std::string> answerProtocol) {
    Server::Entry entry;
    entry.isWebSocket = true;
    entry.projectID = projectID_;
    entry.path = path_;
    id_ = server_.registerConnection(weak_from_this(), std::move(entry));
    ws_.set_option(
        websocket::stream_base::decorator([answerProtocol](websocket::response_type& res) {
          res.set(http::field::server, kServerName);
          if (answerProtocol) res.set(http::field::sec_websocket_protocol, *answerProtocol);
        }));
    ws_.async_accept(req, [self = shared_from_this()](beast::error_code ec) {
      if (ec) return self->finish();
      self->server_.setOpen(self->id_, true);
      self->readNext();
      self->flush();
    });
  }

  void send(const std::string& text) override {
    if (finished_ || closeRequested_) return;
    outbox_.push_back(text);
    flush();
  }

  void closeWebSocket() override {
    if (finished_ || closeRequested_) return;
    closeRequested_ = true;
    flush();
  }

  void abort() override {
    finish();
    ws_.next_layer().release();
    beast::error_code ec;
    auto& socket = ws_.next_layer().next_layer().socket();
    socket.shutdown(tcp::socket::shutdown_both, ec);
    socket.close(ec);
  }

  void wake() override { ws_.next_layer().wake(); }

 private:
  void readNext() {
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return self->finish();
      // The server reads nothing from its clients; reading keeps pings answered and notices
      // close frames.
      self->buffer_.consume(self->buffer_.size());
      self->readNext();
    });
  }

  // Starts the next write when none is in flight (and the handshake is done).
  void flush() {
    if (writing_ || finished_ || !ws_.is_open()) return;
    if (!outbox_.empty()) {
      writing_ = true;
      ws_.text(true);
      ws_.async_write(asio::buffer(outbox_.front()),
                      [self = shared_from_this()](beast::error_code ec, std::size_t) {
                        self->writing_ = false;
                        // The session may have finished while the message went out (the read
                        // failed: the peer dropped): its queue is spent, the write's success
                        // notwithstanding.
                        if (ec || self->finished_) {
                          self->finish();
                          self->outbox_.clear();
                          return;
                        }
                        self->outbox_.pop_front();
                        self->flush();
                      });
    } else if (closeRequested_ && !closeSent_) {
      closeSent_ = true;
      writing_ = true;
      ws_.async_close(websocket::close_code::normal,
                      [self = shared_from_this()](beast::error_code) { self->writing_ = false; });
    }
  }

  void finish() {
    if (finished_) return;
    finished_ = true;
    // A write in flight still reads the front message: it stays until that write completes.
    if (writing_ && !outbox_.empty()) {
      outbox_.erase(std::next(outbox_.begin()), outbox_.end());
    } else {
      outbox_.clear();
    }
    server_.setOpen(id_, false);
  }

  Server& server_;
  websocket::stream<FreezableStream> ws_;
  beast::flat_buffer buffer_;
  std::optional<std::string> projectID_;
  std::string path_;
  std::deque<std::string> outbox_;
  bool writing_ = false;
  bool closeRequested_ = false;
  bool closeSent_ = false;
  bool finished_ = false;
  std::uint64_t id_ = 0;
};

void HttpSession::onRead(beast::error_code ec) {
  if (ec) {
    // End of stream, a malformed request or an abort: the connection ends here.
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    return;
  }
  auto req = parser_->release();
  RequestRecord record;
  record.method = std::string(req.method_string());
  record.target = std::string(req.target());
  for (const auto& field : req) {
    auto name = toLower(std::string(field.name_string()));
    auto [it, inserted] = record.headers.emplace(name, std::string(field.value()));
    if (!inserted) it->second += ", " + std::string(field.value());
  }
  record.body = req.body();
  auto response = server_.state.handle(std::move(record), websocket::is_upgrade(req));
  for (auto& message : response.announcements) server_.announce(std::move(message));

  switch (response.action) {
    case ServerState::Response::Action::Withhold:
      // Never answered; reading on notices when the client gives up and closes.
      return readNext();
    case ServerState::Response::Action::Upgrade: {
      // Bytes the client sent after its handshake would be lost here; clients wait for the
      // handshake's answer before they send frames.
      auto session = std::make_shared<WebSocketSession>(server_, stream_.release_socket(),
                                                        std::move(response.channelProjectID),
                                                        std::move(response.channelPath));
      session->start(std::move(req), std::move(response.answerProtocol));
      return;
    }
    case ServerState::Response::Action::Answer: {
      const bool keepAlive = req.keep_alive() && response.keepAliveAllowed;
      return answer(std::move(response), keepAlive);
    }
  }
}

void HttpSession::answer(ServerState::Response response, bool keepAlive) {
  http::response<http::string_body> res{static_cast<http::status>(response.status), 11};
  res.set(http::field::server, kServerName);
  res.set(http::field::content_type, response.contentType);
  if (!response.cookie.empty()) res.set(http::field::set_cookie, response.cookie);
  res.keep_alive(keepAlive);
  res.body() = std::move(response.body);
  res.prepare_payload();
  std::ostringstream os;
  os << res;
  out_ = os.str();
  written_ = 0;
  keepAlive_ = keepAlive;
  const bool trickle = response.trickle;
  const auto interval = response.trickleInterval;
  if (response.delay.count() > 0) {
    timer_.expires_after(response.delay);
    timer_.async_wait([self = shared_from_this(), trickle, interval](beast::error_code ec) {
      if (ec || self->aborted_) return;
      self->writeNext(trickle, interval);
    });
  } else {
    writeNext(trickle, interval);
  }
}

void HttpSession::writeNext(bool trickle, std::chrono::milliseconds interval) {
  if (aborted_) return;
  if (!trickle) {
    asio::async_write(
        stream_, asio::buffer(out_),
        [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onWritten(ec); });
    return;
  }
  asio::async_write(stream_, asio::buffer(out_.data() + written_, 1),
                    [self = shared_from_this(), interval](beast::error_code ec, std::size_t) {
                      if (ec || self->aborted_) return;
                      if (++self->written_ >= self->out_.size()) return self->onWritten(ec);
                      self->timer_.expires_after(interval);
                      self->timer_.async_wait([self, interval](beast::error_code ec2) {
                        if (ec2) return;
                        self->writeNext(true, interval);
                      });
                    });
}

void HttpSession::onWritten(beast::error_code ec) {
  if (ec || aborted_) return;
  if (keepAlive_) return readNext();
  beast::error_code ignored;
  stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

// ---- lifecycle ------------------------------------------------------------------------------

bool Server::start(std::uint16_t port, didi::Error* error) {
  std::lock_guard lock(lifeMu);
  if (ioc) return true;
  auto context = std::make_unique<asio::io_context>(1);
  auto listener = std::make_unique<tcp::acceptor>(*context);
  beast::error_code ec;
  const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
  listener->open(endpoint.protocol(), ec);
  // Reuse lets restart() take the same port while old connections linger in TIME_WAIT.
  if (!ec) listener->set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) listener->bind(endpoint, ec);
  if (!ec) listener->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    if (error)
      *error =
          didi::Error{kEmulatorErrorDomain, ec.value(),
                      "cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + ec.message()};
    return false;
  }
  boundPort = listener->local_endpoint().port();
  ioc = std::move(context);
  acceptor = std::move(listener);
  frozen = false;
  acceptNext(*acceptor);
  running = true;
  thread = std::thread([context = ioc.get()] {
    auto guard = asio::make_work_guard(*context);
    // A handler that throws (out of memory, say) must not end the server thread silently.
    for (;;) {
      try {
        context->run();
        return;
      } catch (...) {
      }
    }
  });
  return true;
}

// The listener is passed along rather than read from `acceptor`, which stop() takes away
// (under lifeMu) while this loop may still run; the listener itself outlives the io thread.
void Server::acceptNext(tcp::acceptor& listener) {
  listener.async_accept([this, &listener](beast::error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted || !listener.is_open()) return;
    if (!ec) {
      beast::error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      std::make_shared<HttpSession>(*this, std::move(socket))->start();
    }
    acceptNext(listener);
  });
}

void Server::stop() {
  std::unique_ptr<asio::io_context> context;
  std::unique_ptr<tcp::acceptor> listener;
  std::thread worker;
  {
    std::lock_guard lock(lifeMu);
    if (!ioc) return;
    context = std::move(ioc);
    listener = std::move(acceptor);
    worker = std::move(thread);
    running = false;
  }
  // lifeMu is released: a handler on the io thread may be posting right now.
  context->stop();
  if (worker.joinable()) worker.join();
  // The listener belongs to the context, so it goes first; destroying the context then
  // destroys every session its pending handlers still hold, closing their sockets without a
  // WebSocket close frame.
  listener.reset();
  context.reset();
}

}  // namespace

class Transport::State : public Server {
 public:
  using Server::Server;
};

Transport::Transport(ServerState& state) : state_(std::make_unique<State>(state)) {}
Transport::~Transport() {
  stop();
}

bool Transport::start(std::uint16_t port, didi::Error* error) {
  return state_->start(port, error);
}
void Transport::stop() {
  state_->stop();
}
bool Transport::isRunning() const {
  return state_->running.load();
}
std::uint16_t Transport::port() const {
  return state_->boundPort.load();
}

void Transport::announce(ServerState::Announcement message) {
  state_->announce(std::move(message));
}

void Transport::closeProjectChannels(const std::string& projectID) {
  state_->post([impl = state_.get(), projectID] {
    for (auto& c : impl->connections(
             [&](const Server::Entry& e) { return e.isWebSocket && e.projectID == projectID; }))
      c->closeWebSocket();
  });
}

void Transport::dropAllConnections() {
  state_->post([impl = state_.get()] {
    for (auto& c : impl->connections([](const Server::Entry&) { return true; })) c->abort();
  });
}

void Transport::closeAllWebSockets() {
  state_->post([impl = state_.get()] {
    for (auto& c : impl->connections([](const Server::Entry& e) { return e.isWebSocket; }))
      c->closeWebSocket();
  });
}

void Transport::setWebSocketsFrozen(bool frozen) {
  state_->post([impl = state_.get(), frozen] {
    impl->frozen = frozen;
    if (frozen) return;
    for (auto& c : impl->connections([](const Server::Entry& e) { return e.isWebSocket; }))
      c->wake();
  });
}

std::vector<std::string> Transport::openWebSocketPaths() const {
  std::vector<std::string> paths;
  std::lock_guard lock(state_->regMu);
  for (const auto& [id, e] : state_->registry)
    if (e.isOpenWebSocket()) paths.push_back(e.path);
  return paths;
}

std::size_t Transport::openWebSocketCount() const {
  std::lock_guard lock(state_->regMu);
  return static_cast<std::size_t>(
      std::count_if(state_->registry.begin(), state_->registry.end(),
                    [](const auto& idAndEntry) { return idAndEntry.second.isOpenWebSocket(); }));
}

}  // namespace didi::emulator
