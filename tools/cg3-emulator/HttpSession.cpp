/*
 * Runs one HTTP connection as a chain of async steps. readNext reads a header and, when asked,
 * sends 100 Continue; readBody reads the rest; onRead turns the request into a RequestRecord and
 * lets the server state decide what happens. The state can withhold the answer (reading goes on),
 * hand the socket to a WebSocketSession, or answer: answer and writeNext send the serialized reply
 * whole, or one byte per timer tick, after an optional delay. onWritten loops back to readNext for
 * keep-alive or shuts the send side. Each handler captures shared_from_this, so the session lives
 * while an operation is pending; abort sets a flag the handlers check.
 */
#include "cg3-emulator/HttpSession.h"

#include <algorithm>
#include <cctype>
#include <sstream>
#include <utility>

#include <boost/asio/write.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include "cg3-emulator/Server.h"
#include "cg3-emulator/WebSocketSession.h"

namespace didi::emulator {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// Each byte goes through unsigned char because std::tolower on a negative char is undefined.
// Header names are stored this way so that a lookup such as "sec-websocket-protocol" matches
// whatever case the client sent.
std::string toLower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

}  // namespace

HttpSession::HttpSession(Server& server, tcp::socket&& socket)
    : server_(server), stream_(std::move(socket)), timer_(stream_.get_executor()) {}

// Runs once the last handler holding shared_from_this has finished, and removes the id that start
// got from add.
HttpSession::~HttpSession() {
  server_.connections().remove(id_);
}

void HttpSession::start() {
  // A weak pointer, so the registry never keeps the session alive. The session must already be
  // owned by a shared_ptr here, or shared_from_this in readNext throws.
  id_ = server_.connections().add(weak_from_this(), {});
  readNext();
}

// Cancelling the timer ends a pending delay or trickle wait with an error, and closing the socket
// fails pending reads and writes. aborted_ keeps a handler that still runs from starting new work.
// Errors are ignored because the socket may already be closed.
void HttpSession::abort() {
  aborted_ = true;
  beast::error_code ec;
  timer_.cancel();
  stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
  stream_.socket().close(ec);
}

// The header first: a client that sent "Expect: 100-continue" (libcurl does for larger PUT
// bodies) waits for the interim answer before it sends the body.
void HttpSession::readNext() {
  if (aborted_) return;
  // A beast parser serves one message, so each request gets a fresh one. buffer_ is kept, so bytes
  // already read past the previous request feed this one.
  parser_.emplace();
  // A header or body over these limits fails the read, and the connection then ends in onRead.
  parser_->header_limit(64 * 1024);
  parser_->body_limit(4 * 1024 * 1024);
  http::async_read_header(
      stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
        if (ec) return self->onRead(ec);
        const auto expect = self->parser_->get()[http::field::expect];
        // is_done is already true when the header announces no body, and then no interim answer is
        // sent.
        if (beast::iequals(expect, "100-continue") && !self->parser_->is_done()) {
          // Static, so the buffer outlives the pending async_write.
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

void HttpSession::readBody() {
  http::async_read(
      stream_, buffer_, *parser_,
      [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onRead(ec); });
}

void HttpSession::onRead(beast::error_code ec) {
  if (ec) {
    // End of stream, a malformed request or an abort: the connection ends here.
    beast::error_code ignored;
    // The session is not re-armed here; once this handler returns and the last reference goes, it
    // is destroyed.
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    return;
  }
  auto req = parser_->release();
  RequestRecord record;
  record.method = std::string(req.method_string());
  record.target = std::string(req.target());
  // Repeated fields are joined into one entry: two Accept lines "a" and "b" give "a, b".
  for (const auto& field : req) {
    auto name = toLower(std::string(field.name_string()));
    auto [it, inserted] = record.headers.emplace(name, std::string(field.value()));
    if (!inserted) it->second += ", " + std::string(field.value());
  }
  record.body = req.body();
  auto response = server_.state().handle(std::move(record), beast::websocket::is_upgrade(req));
  // Announcements are passed to the server only after handle has returned.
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
      // The reply closes the connection if either the client's request or the state's answer rules
      // out keep-alive.
      const bool keepAlive = req.keep_alive() && response.keepAliveAllowed;
      return answer(std::move(response), keepAlive);
    }
  }
}

void HttpSession::answer(ServerState::Response response, bool keepAlive) {
  // 11 means HTTP/1.1.
  http::response<http::string_body> res{static_cast<http::status>(response.status), 11};
  res.set(http::field::server, kServerName);
  res.set(http::field::content_type, response.contentType);
  if (!response.cookie.empty()) res.set(http::field::set_cookie, response.cookie);
  res.keep_alive(keepAlive);
  res.body() = std::move(response.body);
  // Sets Content-Length from the body, so the client knows where a kept-alive reply ends.
  res.prepare_payload();
  // The whole reply is serialized into out_, a member, so pending writes, including the trickle
  // path's one-byte writes from written_, can still point into it.
  std::ostringstream os;
  os << res;
  out_ = os.str();
  written_ = 0;
  keepAlive_ = keepAlive;
  const bool trickle = response.trickle;
  const auto interval = response.trickleInterval;
  // A cancelled wait (abort) reports an error, and then nothing is written.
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

// Without trickle, one async_write sends all of out_. With trickle, the byte at written_ is sent,
// then the code waits one interval and repeats. A 3-byte reply sends 3 writes with 2 waits between
// them, and onWritten runs right after the third byte.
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
  // Keep-alive starts reading the next request on the same stream; otherwise only the send side is
  // shut.
  if (keepAlive_) return readNext();
  beast::error_code ignored;
  stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

}  // namespace didi::emulator
