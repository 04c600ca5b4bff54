// The emulator's one file that instantiates Beast's WebSocket stream.
#include "cg3-emulator/WebSocketSession.h"

#include <iterator>
#include <utility>

#include <boost/asio/buffer.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "cg3-emulator/FreezableStream.h"
#include "cg3-emulator/Server.h"

namespace didi::emulator {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// The stream holds a reference to the server's frozen flag, so one change of that flag reaches
// every session's stream.
WebSocketSession::WebSocketSession(Server& server, tcp::socket&& socket,
                                   std::optional<std::string> projectID, std::string path)
    : server_(server),
      ws_(std::make_unique<Stream>(std::move(socket), server.webSocketsFrozen())),
      projectID_(std::move(projectID)),
      path_(std::move(path)) {}

WebSocketSession::~WebSocketSession() {
  server_.connections().remove(id_);
}

void WebSocketSession::start(http::request<http::string_body> req,
                             std::optional<std::string> answerProtocol) {
  ConnectionRegistry::Entry entry;
  entry.isWebSocket = true;
  entry.projectID = projectID_;
  entry.path = path_;
  // Registered before the handshake so that drop and close reach it already; it is marked open
  // only once the accept succeeds.
  id_ = server_.connections().add(weak_from_this(), std::move(entry));
  ws_->set_option(
      websocket::stream_base::decorator([answerProtocol](websocket::response_type& res) {
        res.set(http::field::server, kServerName);
        if (answerProtocol) res.set(http::field::sec_websocket_protocol, *answerProtocol);
      }));
  ws_->async_accept(req, [self = shared_from_this()](beast::error_code ec) {
    if (ec) return self->finish();
    self->server_.connections().setOpen(self->id_, true);
    self->readNext();
    // Sends what was queued during the handshake, which flush held back while the stream was not
    // yet open.
    self->flush();
  });
}

void WebSocketSession::send(const std::string& text) {
  // Once a close is requested, later messages are dropped, so the close frame follows only what
  // was queued before it.
  if (finished_ || closeRequested_) return;
  outbox_.push_back(text);
  flush();
}

void WebSocketSession::closeWebSocket() {
  if (finished_ || closeRequested_) return;
  closeRequested_ = true;
  flush();
}

void WebSocketSession::abort() {
  finish();
  // The TCP socket under the WebSocket layer is shut and closed directly, so no close frame goes
  // out; the pending read and write then fail with an error.
  ws_->next_layer().release();
  beast::error_code ec;
  auto& socket = ws_->next_layer().next_layer().socket();
  socket.shutdown(tcp::socket::shutdown_both, ec);
  socket.close(ec);
}

void WebSocketSession::wake() {
  ws_->next_layer().wake();
}

void WebSocketSession::readNext() {
  ws_->async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
    // Any read error, the peer's close frame included, ends the session.
    if (ec) return self->finish();
    // The server reads nothing from its clients; reading keeps pings answered and notices
    // close frames.
    self->buffer_.consume(self->buffer_.size());
    self->readNext();
  });
}

void WebSocketSession::flush() {
  // Only one write may be in flight on the stream, so writing_ serialises messages and the close
  // frame.
  if (writing_ || finished_ || !ws_->is_open()) return;
  if (!outbox_.empty()) {
    writing_ = true;
    ws_->text(true);
    ws_->async_write(asio::buffer(outbox_.front()),
                     [self = shared_from_this()](beast::error_code ec, std::size_t) {
                       self->writing_ = false;
                       // The session may have finished while the message went out (the read
                       // failed: the peer dropped): its queue is spent, the write's success
                       // notwithstanding.
                       if (ec || self->finished_) {
                         // The queue is cleared after finish, which kept the front message only
                         // for this write.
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
    ws_->async_close(websocket::close_code::normal,
                     [self = shared_from_this()](beast::error_code) { self->writing_ = false; });
  }
}

void WebSocketSession::finish() {
  if (finished_) return;
  finished_ = true;
  // A write in flight still reads the front message: it stays until that write completes.
  if (writing_ && !outbox_.empty()) {
    // The front string backs the buffer of the write in flight; erasing at the deque's back leaves
    // it in place.
    outbox_.erase(std::next(outbox_.begin()), outbox_.end());
  } else {
    outbox_.clear();
  }
  // The registry stops listing it among the open WebSockets.
  server_.connections().setOpen(id_, false);
}

}  // namespace didi::emulator
