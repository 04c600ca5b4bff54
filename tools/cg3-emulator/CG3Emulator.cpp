// The CG server emulator: one Beast server for HTTP and WebSocket on one port, run by one
// io_context on a thread of its own. Every socket object lives on that thread; the public
// methods change the shared state under a mutex and post their I/O work to the thread.
#include "cg3-emulator/CG3Emulator.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <deque>
#include <fstream>
#include <limits>
#include <mutex>
#include <random>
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
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

namespace cg3emu {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace json = boost::json;
using tcp = asio::ip::tcp;

namespace {

constexpr const char* kErrorDomain = "CG3Emulator";
constexpr const char* kGeneralProtocol = "v1.1.CGUpdates";
constexpr const char* kProjectProtocol = "v1.1.CGProjectMainUpdates";
constexpr const char* kOtherProtocol = "v0.9.Other";
constexpr const char* kServerName = "cg3-emulator";
constexpr const char* kNotFoundPage =
    "<!DOCTYPE html>\n<html><head><title>404 Not Found</title></head>"
    "<body><h1>Not Found</h1><p>The requested URL was not found on this server.</p>"
    "</body></html>\n";
// Cut off in the middle of a literal, so no JSON reader can accept it.
constexpr const char* kMalformedJSON = "{\"success\": tru";

// The shipped fixture, used when the file next to the sources is missing (an installed or
// moved binary). Keep it equal to fixtures/default.json; a test compares the two.
constexpr const char* kEmbeddedDefaultFixture = R"JSON({
  "projects": [
    {
      "uniqueID": "lower-third",
      "displayName": "Lower Third",
      "status": "Stopped",
      "published": true,
      "items": [
        {
          "uniqueID": "lt-name",
          "displayName": "Name",
          "type": "textField",
          "published": true,
          "defaultValue": "Jane Doe",
          "text": "Jane Doe"
        },
        {
          "uniqueID": "lt-title",
          "displayName": "Title",
          "type": "textField",
          "published": true,
          "defaultValue": "Reporter",
          "text": "Reporter"
        },
        {
          "uniqueID": "lt-logo",
          "displayName": "Station Logo",
          "type": "image",
          "published": true,
          "defaultValue": "",
          "text": ""
        },
        {
          "uniqueID": "lt-internal",
          "displayName": "Internal Note",
          "type": "textField",
          "published": false,
          "defaultValue": "",
          "text": "not for air"
        }
      ]
    },
    {
      "uniqueID": "breaking-news",
      "displayName": "Breaking News",
      "status": "Playing",
      "published": true,
      "items": [
        {
          "uniqueID": "bn-headline",
          "displayName": "Headline",
          "type": "textField",
          "published": true,
          "defaultValue": "Breaking News",
          "text": "Breaking News"
        },
        {
          "uniqueID": "bn-ticker",
          "displayName": "Ticker",
          "type": "textField",
          "published": true,
          "defaultValue": "",
          "text": "Markets close higher"
        }
      ]
    },
    {
      "uniqueID": "weather",
      "displayName": "Weather",
      "status": "Stopped",
      "published": true,
      "items": [
        {
          "uniqueID": "wx-temperature",
          "displayName": "Temperature",
          "type": "textField",
          "published": true,
          "defaultValue": "20 °C",
          "text": "18 °C"
        }
      ]
    },
    {
      "uniqueID": "station-ident",
      "displayName": "Station Ident",
      "status": "Stopped",
      "published": false,
      "items": [
        {
          "uniqueID": "si-claim",
          "displayName": "Claim",
          "type": "textField",
          "published": true,
          "defaultValue": "Your Station",
          "text": "Your Station"
        }
      ]
    }
  ]
}
)JSON";

std::string toLower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

bool startsWith(const std::string& s, const std::string& prefix) {
  return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

std::vector<std::string> split(const std::string& s, char separator) {
  std::vector<std::string> parts;
  std::string::size_type start = 0;
  for (;;) {
    const auto end = s.find(separator, start);
    parts.push_back(s.substr(start, end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

const json::string* stringAt(const json::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  return v ? v->if_string() : nullptr;
}

bool hasID(const json::value& record, const std::string& uniqueID) {
  const auto* o = record.if_object();
  if (!o) return false;
  const auto* id = stringAt(*o, "uniqueID");
  return id && *id == uniqueID;
}

json::object* findProject(json::array& projects, const std::string& uniqueID) {
  for (auto& p : projects)
    if (hasID(p, uniqueID)) return &p.as_object();
  return nullptr;
}

json::object* findItem(json::object& project, const std::string& itemID) {
  auto* items = project.if_contains("items");
  if (!items || !items->is_array()) return nullptr;
  for (auto& i : items->as_array())
    if (hasID(i, itemID)) return &i.as_object();
  return nullptr;
}

std::string generalMessage(const char* kind, const std::vector<std::string>& uniqueIDs) {
  json::array ids;
  for (const auto& id : uniqueIDs) ids.emplace_back(id);
  return json::serialize(json::object{{"type", "project"}, {"kind", kind}, {"uniqueIDs", ids}});
}

std::string projectPropertyMessage(json::object changes) {
  return json::serialize(
      json::object{{"type", "project property"}, {"changes", std::move(changes)}});
}

std::string itemPropertyMessage(const std::string& itemID, json::object changes) {
  return json::serialize(json::object{
      {"type", "item property"}, {"itemUniqueID", itemID}, {"changes", std::move(changes)}});
}

std::string randomToken() {
  std::random_device rd;
  std::mt19937_64 gen(rd());
  std::ostringstream os;
  os << std::hex << gen() << gen();
  return os.str();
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
[[maybe_unused]] void teardown(beast::role_type role, FreezableStream& s,
                               beast::error_code& ec) {
  using websocket::teardown;
  teardown(role, s.next_layer().socket(), ec);
}
template <class Handler>
void async_teardown(beast::role_type role, FreezableStream& s, Handler&& handler) {
  using websocket::async_teardown;
  async_teardown(role, s.next_layer().socket(), std::forward<Handler>(handler));
}

// What a route answers, before the fault modes are applied.
struct Reply {
  unsigned status = 200;
  std::optional<json::value> body;  // JSON reply; none: the 404 page
};

Reply jsonReply(json::value v, unsigned status = 200) { return Reply{status, std::move(v)}; }
Reply commandError(const std::string& message, unsigned status) {
  return jsonReply(json::object{{"success", false}, {"error", message}}, status);
}
Reply notFoundPage() { return Reply{404, std::nullopt}; }

// ---- connections ------------------------------------------------------------------------------
// A connection registered with the server; every method runs on the io thread.
class Connection {
 public:
  virtual ~Connection() = default;
  virtual void abort() = 0;           // close the socket now, no goodbye
  virtual void closeWebSocket() {}    // close with a close frame
  virtual void send(const std::string&) {}
  virtual void wake() {}              // the frozen flag changed
};

// The server behind CG3Emulator: its state, its connections and its io thread.
struct Server {
  explicit Server(CG3Emulator::Options o) : options(std::move(o)) {
    logCapacity = options.requestLogCapacity;
    if (options.fixture) loadFixture(*options.fixture);
    options.fixture.reset();
  }

  // ---- state shared with every thread, guarded by mu ----
  mutable std::mutex mu;
  CG3Emulator::Options options;
  json::array projectList;
  ProtocolMode protocolMode = ProtocolMode::Normal;
  ReplyMode defaultReplyMode = ReplyMode::Normal;
  std::vector<std::pair<std::string, ReplyMode>> replyModes;  // non-empty prefixes
  std::chrono::milliseconds trickleInterval{10};
  std::chrono::milliseconds replyDelay{0};
  std::string responseCookie;
  std::deque<RequestRecord> log;  // a ring of the most recent requests
  std::size_t logCapacity = CG3Emulator::kDefaultRequestLogCapacity;

  void trimLogLocked() {
    while (log.size() > logCapacity) log.pop_front();
  }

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
  };
  mutable std::mutex regMu;
  std::map<std::uint64_t, Entry> registry;
  std::uint64_t nextConnectionID = 1;

  void loadFixture(const json::value& fixture) {
    projectList.clear();
    const auto* o = fixture.if_object();
    const auto* list = o ? o->if_contains("projects") : nullptr;
    if (!list || !list->is_array()) return;
    for (const auto& p : list->as_array())
      if (p.is_object()) projectList.push_back(p);
  }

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
  void announce(std::optional<std::string> projectID, std::string text) {
    post([this, projectID = std::move(projectID), text = std::move(text)] {
      for (auto& c : connections([&](const Entry& e) {
             return e.isWebSocket && e.projectID == projectID;
           }))
        c->send(text);
    });
  }

  ReplyMode replyModeFor(const std::string& path) const {
    std::lock_guard lock(mu);
    const std::pair<std::string, ReplyMode>* best = nullptr;
    for (const auto& entry : replyModes)
      if (startsWith(path, entry.first) && (!best || entry.first.size() > best->first.size()))
        best = &entry;
    return best ? best->second : defaultReplyMode;
  }

  // ---- the REST endpoints (io thread) ----
  Reply route(const RequestRecord& r, const std::vector<std::string>& segments);
  Reply projectCommand(const std::string& projectID, const std::string& action,
                       const std::optional<std::string>& password);
  Reply putItemText(const std::string& projectID, const std::string& itemID,
                    const std::optional<std::string>& password, const std::string& body);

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
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) {
                       self->onRead(ec);
                     });
  }

  void onRead(beast::error_code ec);
  void handleUpgrade(http::request<http::string_body> req, const RequestRecord& record,
                     const std::vector<std::string>& segments);
  void answer(unsigned status, const std::string& contentType, std::string body,
              bool keepAlive, bool trickle = false);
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
  WebSocketSession(Server& server, tcp::socket&& socket,
                   std::optional<std::string> projectID, std::string path)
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
    ws_.set_option(websocket::stream_base::decorator(
        [answerProtocol](websocket::response_type& res) {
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
                        if (ec) return self->finish();
                        self->outbox_.pop_front();
                        self->flush();
                      });
    } else if (closeRequested_ && !closeSent_) {
      closeSent_ = true;
      writing_ = true;
      ws_.async_close(websocket::close_code::normal,
                      [self = shared_from_this()](beast::error_code) {
                        self->writing_ = false;
                      });
    }
  }

  void finish() {
    if (finished_) return;
    finished_ = true;
    outbox_.clear();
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

// Fills the request log's view of a request: the raw target, and the path and query decoded.
// False when the target is no valid URL reference.
bool decodeTarget(const std::string& target, RequestRecord& record,
                  std::vector<std::string>& segments) {
  auto parsed = boost::urls::parse_uri_reference(target);
  if (!parsed) {
    record.path = target;
    return false;
  }
  const boost::urls::url_view& url = *parsed;
  record.path = url.path();
  if (!record.path.empty() && record.path.front() == '/') record.path.erase(0, 1);
  for (auto s : url.segments()) segments.push_back(s);
  // Percent-decoding only: a "+" stays a plus sign, since clients encode spaces as %20.
  for (auto p : url.params(boost::urls::encoding_opts(false))) {
    record.query.emplace_back(p.key, p.has_value ? p.value : std::string());
  }
  return true;
}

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
  std::vector<std::string> segments;
  const bool valid = decodeTarget(record.target, record, segments);
  {
    std::lock_guard lock(server_.mu);
    server_.log.push_back(record);
    server_.trimLogLocked();
  }

  const ReplyMode mode = server_.replyModeFor(record.path);
  if (mode == ReplyMode::BlackHole) {
    // Never answered; reading on notices when the client gives up and closes.
    return readNext();
  }
  const bool trickle = mode == ReplyMode::Trickle;
  if (mode == ReplyMode::HtmlError || !valid)
    return answer(404, "text/html", kNotFoundPage, req.keep_alive(), trickle);
  if (websocket::is_upgrade(req)) return handleUpgrade(std::move(req), record, segments);

  Reply reply = server_.route(record, segments);
  if (!reply.body)
    return answer(reply.status, "text/html", kNotFoundPage, req.keep_alive(), trickle);
  std::string body;
  if (mode == ReplyMode::MalformedJSON) {
    body = kMalformedJSON;
  } else if (mode == ReplyMode::WrongKind) {
    if (reply.body->is_array())
      body = json::serialize(json::object{{"items", *reply.body}});
    else
      body = json::serialize(json::array{*reply.body});
  } else {
    body = json::serialize(*reply.body);
  }
  answer(reply.status, "application/json", std::move(body), req.keep_alive(), trickle);
}

void HttpSession::handleUpgrade(http::request<http::string_body> req,
                                const RequestRecord& record,
                                const std::vector<std::string>& segments) {
  std::optional<std::string> projectID;
  const char* channelProtocol = nullptr;
  if (segments.size() == 1 && segments[0] == "update") {
    channelProtocol = kGeneralProtocol;
  } else if (segments.size() == 3 && segments[0] == "projects" && segments[2] == "update") {
    channelProtocol = kProjectProtocol;
    projectID = segments[1];
    std::lock_guard lock(server_.mu);
    if (!findProject(server_.projectList, *projectID)) channelProtocol = nullptr;
  }
  if (!channelProtocol) return answer(404, "text/html", kNotFoundPage, false);

  ProtocolMode mode;
  {
    std::lock_guard lock(server_.mu);
    mode = server_.protocolMode;
  }
  std::optional<std::string> answerProtocol;
  switch (mode) {
    case ProtocolMode::Normal: {
      const auto it = record.headers.find("sec-websocket-protocol");
      bool offered = false;
      if (it != record.headers.end())
        for (auto p : split(it->second, ',')) {
          p.erase(0, p.find_first_not_of(" \t"));
          p.erase(p.find_last_not_of(" \t") + 1);
          if (p == channelProtocol) offered = true;
        }
      if (!offered)
        return answer(400, "text/plain", "unsupported sub-protocol\n", false);
      answerProtocol = channelProtocol;
      break;
    }
    case ProtocolMode::Refuse:
      return answer(400, "text/plain", "unsupported sub-protocol\n", false);
    case ProtocolMode::Omit:
      break;
    case ProtocolMode::Other:
      answerProtocol = kOtherProtocol;
      break;
  }
  // Bytes the client sent after its handshake would be lost here; clients wait for the
  // handshake's answer before they send frames.
  auto session = std::make_shared<WebSocketSession>(server_, stream_.release_socket(),
                                                    std::move(projectID), record.path);
  session->start(std::move(req), std::move(answerProtocol));
}

void HttpSession::answer(unsigned status, const std::string& contentType, std::string body,
                         bool keepAlive, bool trickle) {
  std::string cookie;
  std::chrono::milliseconds delay{0}, interval{0};
  {
    std::lock_guard lock(server_.mu);
    cookie = server_.responseCookie;
    delay = server_.replyDelay;
    interval = server_.trickleInterval;
  }
  http::response<http::string_body> res{static_cast<http::status>(status), 11};
  res.set(http::field::server, kServerName);
  res.set(http::field::content_type, contentType);
  if (!cookie.empty()) res.set(http::field::set_cookie, cookie);
  res.keep_alive(keepAlive);
  res.body() = std::move(body);
  res.prepare_payload();
  std::ostringstream os;
  os << res;
  out_ = os.str();
  written_ = 0;
  keepAlive_ = keepAlive;
  if (delay.count() > 0) {
    timer_.expires_after(delay);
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
    asio::async_write(stream_, asio::buffer(out_),
                      [self = shared_from_this()](beast::error_code ec, std::size_t) {
                        self->onWritten(ec);
                      });
    return;
  }
  asio::async_write(
      stream_, asio::buffer(out_.data() + written_, 1),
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

// ---- the REST endpoints -----------------------------------------------------------------------

Reply Server::route(const RequestRecord& r, const std::vector<std::string>& seg) {
  const bool get = r.method == "GET";
  const bool put = r.method == "PUT";
  const auto n = seg.size();
  if (get && n == 1 && seg[0] == "version") {
    std::lock_guard lock(mu);
    return jsonReply(json::object{{"version", options.version}, {"build", options.build}});
  }
  if (get && n == 1 && seg[0] == "authenticate") {
    std::lock_guard lock(mu);
    return jsonReply(json::object{{"success", r.queryValue("password") == options.password}});
  }
  if (get && n == 1 && seg[0] == "unlock") {
    std::lock_guard lock(mu);
    if (r.queryValue("password") != options.password)
      return jsonReply(json::object{{"success", false}, {"error", "Invalid password"}});
    return jsonReply(json::object{{"success", true}, {"token", randomToken()}});
  }
  if (n == 0 || seg[0] != "projects") return notFoundPage();
  if (get && n == 1) {
    std::lock_guard lock(mu);
    const auto uids = r.queryValue("uids");
    if (!uids) return jsonReply(projectList);
    json::array out;
    if (!uids->empty())
      for (const auto& id : split(*uids, ','))
        if (const auto* p = findProject(projectList, id)) out.push_back(*p);
    return jsonReply(std::move(out));
  }
  const std::string& projectID = seg[1];
  if (get && n == 2) {
    std::lock_guard lock(mu);
    if (const auto* p = findProject(projectList, projectID)) return jsonReply(*p);
    return commandError("project not found", 404);
  }
  if (get && n == 3 && seg[2] == "items") {
    std::lock_guard lock(mu);
    auto* p = findProject(projectList, projectID);
    if (!p) return commandError("project not found", 404);
    const auto* items = p->if_contains("items");
    return jsonReply(items && items->is_array() ? *items : json::array());
  }
  if (n == 4 && seg[2] == "items") {
    if (put) return putItemText(projectID, seg[3], r.queryValue("password"), r.body);
    if (!get) return notFoundPage();
    std::lock_guard lock(mu);
    auto* p = findProject(projectList, projectID);
    if (!p) return commandError("project not found", 404);
    if (const auto* item = findItem(*p, seg[3])) return jsonReply(*item);
    return commandError("item not found", 404);
  }
  if (get && n == 3) return projectCommand(projectID, seg[2], r.queryValue("password"));
  return notFoundPage();
}

Reply Server::projectCommand(const std::string& projectID, const std::string& action,
                                        const std::optional<std::string>& password) {
  static const std::map<std::string, std::string> kStatusOfAction = {
      {"play", "Playing"}, {"pause", "Paused"}, {"stop", "Stopped"}};
  std::string status;
  {
    std::lock_guard lock(mu);
    auto* p = findProject(projectList, projectID);
    if (!p) return commandError("project not found", 404);
    const auto it = kStatusOfAction.find(action);
    if (it == kStatusOfAction.end()) return commandError("unknown action '" + action + "'", 400);
    if (password != options.password) return commandError("Invalid password", 401);
    status = it->second;
    (*p)["status"] = status;
  }
  announce(projectID, projectPropertyMessage(json::object{{"status", status}}));
  return jsonReply(json::object{{"success", true}});
}

Reply Server::putItemText(const std::string& projectID, const std::string& itemID,
                                     const std::optional<std::string>& password,
                                     const std::string& body) {
  json::string text;
  {
    std::lock_guard lock(mu);
    auto* p = findProject(projectList, projectID);
    if (!p) return commandError("project not found", 404);
    auto* item = findItem(*p, itemID);
    if (!item) return commandError("item not found", 404);
    if (password != options.password) return commandError("Invalid password", 401);
    boost::system::error_code ec;
    const auto parsed = json::parse(body, ec);
    const auto* o = ec ? nullptr : parsed.if_object();
    const auto* t = o ? stringAt(*o, "text") : nullptr;
    if (!t) return commandError("the body must be a JSON object with a string \"text\"", 400);
    const auto* type = stringAt(*item, "type");
    if (!type || *type != "textField") return commandError("item is not a text field", 400);
    text = *t;
    (*item)["text"] = text;
  }
  announce(projectID, itemPropertyMessage(itemID, json::object{{"text", text}}));
  return jsonReply(json::object{{"success", true}});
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
      *error = didi::Error{kErrorDomain, ec.value(),
                           "cannot listen on 127.0.0.1:" + std::to_string(port) + ": " +
                               ec.message()};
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

struct CG3Emulator::Impl : Server {
  using Server::Server;
};

std::optional<std::string> RequestRecord::queryValue(const std::string& name) const {
  for (const auto& [k, v] : query)
    if (k == name) return v;
  return std::nullopt;
}

// ---- the public class ---------------------------------------------------------------------------

CG3Emulator::CG3Emulator() : CG3Emulator(Options{}) {}
CG3Emulator::CG3Emulator(Options options) : impl_(std::make_shared<Impl>(std::move(options))) {}
CG3Emulator::~CG3Emulator() { stop(); }

bool CG3Emulator::start(didi::Error* error) {
  std::uint16_t port;
  {
    std::lock_guard lock(impl_->mu);
    port = impl_->options.port;
  }
  return impl_->start(port, error);
}

void CG3Emulator::stop() { impl_->stop(); }

bool CG3Emulator::restart(didi::Error* error) {
  impl_->stop();
  return impl_->start(impl_->boundPort.load(), error);
}

bool CG3Emulator::isRunning() const { return impl_->running.load(); }
std::uint16_t CG3Emulator::port() const { return impl_->boundPort.load(); }

std::string CG3Emulator::embeddedDefaultFixtureText() { return kEmbeddedDefaultFixture; }

boost::json::value CG3Emulator::defaultFixture() {
  if (auto fromFile = loadFixtureFile(CG3_EMULATOR_DEFAULT_FIXTURE)) return *fromFile;
  boost::system::error_code ec;
  auto v = json::parse(kEmbeddedDefaultFixture, ec);
  return ec ? json::value(json::object{{"projects", json::array()}}) : v;
}

std::optional<boost::json::value> CG3Emulator::loadFixtureFile(const std::string& path,
                                                               didi::Error* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (error) *error = didi::Error{kErrorDomain, 1, "cannot read fixture file " + path};
    return std::nullopt;
  }
  std::ostringstream text;
  text << in.rdbuf();
  boost::system::error_code ec;
  auto v = json::parse(text.str(), ec);
  if (ec) {
    if (error)
      *error = didi::Error{kErrorDomain, 2, "fixture " + path + " is not JSON: " + ec.message()};
    return std::nullopt;
  }
  const auto* o = v.if_object();
  const auto* list = o ? o->if_contains("projects") : nullptr;
  if (!list || !list->is_array()) {
    if (error)
      *error = didi::Error{kErrorDomain, 3, "fixture " + path + " has no \"projects\" array"};
    return std::nullopt;
  }
  return v;
}

boost::json::array CG3Emulator::projects() const {
  std::lock_guard lock(impl_->mu);
  return impl_->projectList;
}

std::optional<boost::json::object> CG3Emulator::project(const std::string& uniqueID) const {
  std::lock_guard lock(impl_->mu);
  if (const auto* p = findProject(impl_->projectList, uniqueID)) return *p;
  return std::nullopt;
}

void CG3Emulator::setPassword(const std::string& password) {
  std::lock_guard lock(impl_->mu);
  impl_->options.password = password;
}

void CG3Emulator::addProject(const boost::json::object& record) {
  const auto* id = stringAt(record, "uniqueID");
  if (!id) return;
  const std::string uniqueID(*id);
  {
    std::lock_guard lock(impl_->mu);
    if (auto* existing = findProject(impl_->projectList, uniqueID))
      *existing = record;
    else
      impl_->projectList.push_back(record);
  }
  impl_->announce(std::nullopt, generalMessage("insertion", {uniqueID}));
}

void CG3Emulator::removeProject(const std::string& uniqueID) {
  {
    std::lock_guard lock(impl_->mu);
    auto& list = impl_->projectList;
    const auto it = std::find_if(list.begin(), list.end(),
                                 [&](const json::value& p) { return hasID(p, uniqueID); });
    if (it == list.end()) return;
    list.erase(it);
  }
  impl_->announce(std::nullopt, generalMessage("removal", {uniqueID}));
  impl_->post([impl = impl_.get(), uniqueID] {
    for (auto& c : impl->connections([&](const Server::Entry& e) {
           return e.isWebSocket && e.projectID == uniqueID;
         }))
      c->closeWebSocket();
  });
}

void CG3Emulator::replaceProject(const std::string& uniqueID, const boost::json::object& record) {
  {
    std::lock_guard lock(impl_->mu);
    auto* existing = findProject(impl_->projectList, uniqueID);
    if (!existing) return;
    *existing = record;
    if (!stringAt(*existing, "uniqueID")) (*existing)["uniqueID"] = uniqueID;
  }
  impl_->announce(std::nullopt, generalMessage("replacement", {uniqueID}));
}

void CG3Emulator::setProjectPublished(const std::string& uniqueID, bool published) {
  {
    std::lock_guard lock(impl_->mu);
    auto* p = findProject(impl_->projectList, uniqueID);
    if (!p) return;
    (*p)["published"] = published;
  }
  impl_->announce(uniqueID, projectPropertyMessage(json::object{{"published", published}}));
}

void CG3Emulator::setProjectStatus(const std::string& uniqueID, const std::string& status) {
  {
    std::lock_guard lock(impl_->mu);
    auto* p = findProject(impl_->projectList, uniqueID);
    if (!p) return;
    (*p)["status"] = status;
  }
  impl_->announce(uniqueID, projectPropertyMessage(json::object{{"status", status}}));
}

void CG3Emulator::changeItem(const std::string& projectID, const std::string& itemID,
                             const boost::json::object& changes) {
  {
    std::lock_guard lock(impl_->mu);
    auto* p = findProject(impl_->projectList, projectID);
    if (!p) return;
    // An unknown item is still announced: clients must ignore changes of items they lack.
    if (auto* item = findItem(*p, itemID))
      for (const auto& [key, value] : changes) (*item)[key] = value;
  }
  impl_->announce(projectID, itemPropertyMessage(itemID, changes));
}

void CG3Emulator::sendOnGeneralChannel(const std::string& text) {
  impl_->announce(std::nullopt, text);
}

void CG3Emulator::sendOnProjectChannel(const std::string& uniqueID, const std::string& text) {
  impl_->announce(uniqueID, text);
}

void CG3Emulator::setProtocolMode(ProtocolMode mode) {
  std::lock_guard lock(impl_->mu);
  impl_->protocolMode = mode;
}

void CG3Emulator::setReplyMode(ReplyMode mode, const std::string& pathPrefix) {
  std::lock_guard lock(impl_->mu);
  auto& modes = impl_->replyModes;
  if (pathPrefix.empty()) {
    modes.clear();
    impl_->defaultReplyMode = mode;
    return;
  }
  const auto it = std::find_if(modes.begin(), modes.end(),
                               [&](const auto& e) { return e.first == pathPrefix; });
  if (it != modes.end())
    it->second = mode;
  else
    modes.emplace_back(pathPrefix, mode);
}

void CG3Emulator::setTrickleInterval(std::chrono::milliseconds interval) {
  std::lock_guard lock(impl_->mu);
  impl_->trickleInterval = interval;
}

void CG3Emulator::setReplyDelay(std::chrono::milliseconds delay) {
  std::lock_guard lock(impl_->mu);
  impl_->replyDelay = delay;
}

void CG3Emulator::setResponseCookie(const std::string& cookie) {
  std::lock_guard lock(impl_->mu);
  impl_->responseCookie = cookie;
}

void CG3Emulator::dropAllConnections() {
  impl_->post([impl = impl_.get()] {
    for (auto& c : impl->connections([](const Server::Entry&) { return true; })) c->abort();
  });
}

void CG3Emulator::closeAllWebSockets() {
  impl_->post([impl = impl_.get()] {
    for (auto& c : impl->connections([](const Server::Entry& e) { return e.isWebSocket; }))
      c->closeWebSocket();
  });
}

void CG3Emulator::setWebSocketsFrozen(bool frozen) {
  impl_->post([impl = impl_.get(), frozen] {
    impl->frozen = frozen;
    if (frozen) return;
    for (auto& c : impl->connections([](const Server::Entry& e) { return e.isWebSocket; }))
      c->wake();
  });
}

std::vector<RequestRecord> CG3Emulator::requestLog() const {
  std::lock_guard lock(impl_->mu);
  return {impl_->log.begin(), impl_->log.end()};
}

void CG3Emulator::clearRequestLog() {
  std::lock_guard lock(impl_->mu);
  impl_->log.clear();
}

void CG3Emulator::setRequestLogCapacity(std::size_t capacity) {
  std::deque<RequestRecord> dropped;  // freed outside the lock
  std::lock_guard lock(impl_->mu);
  impl_->logCapacity = capacity;
  while (impl_->log.size() > capacity) {
    dropped.push_back(std::move(impl_->log.front()));
    impl_->log.pop_front();
  }
}

std::vector<std::string> CG3Emulator::openWebSocketPaths() const {
  std::vector<std::string> paths;
  std::lock_guard lock(impl_->regMu);
  for (const auto& [id, e] : impl_->registry)
    if (e.isWebSocket && e.open) paths.push_back(e.path);
  return paths;
}

std::size_t CG3Emulator::openWebSocketCount() const { return openWebSocketPaths().size(); }

bool CG3Emulator::waitUntil(const std::function<bool()>& pred,
                            std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (pred()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace cg3emu
