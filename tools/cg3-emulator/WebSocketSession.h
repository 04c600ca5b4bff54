#pragma once
// One open update channel. The server writes update messages and reads nothing but pings and
// close frames. Messages are written one at a time from a queue; a close frame goes out after
// the queued messages. Io thread only.
//
// The WebSocket stream is only declared here (and held by pointer): its templates, the costliest
// code of the emulator to compile, are instantiated in WebSocketSession.cpp alone, not in every
// file that starts a session.
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/stream_fwd.hpp>

#include "cg3-emulator/Connection.h"

namespace didi::emulator {

class FreezableStream;
class Server;

class WebSocketSession : public Connection, public std::enable_shared_from_this<WebSocketSession> {
 public:
  // Takes over the socket of an upgrade request. `projectID`: the channel's project (none: the
  // general channel); `path`: the decoded request path.
  WebSocketSession(Server& server, boost::asio::ip::tcp::socket&& socket,
                   std::optional<std::string> projectID, std::string path);
  ~WebSocketSession() override;

  // Registers with the server and answers the handshake, with the sub-protocol header when one
  // is given.
  void start(boost::beast::http::request<boost::beast::http::string_body> req,
             std::optional<std::string> answerProtocol);

  void send(const std::string& text) override;
  void closeWebSocket() override;
  void abort() override;
  void wake() override;

 private:
  using Stream = boost::beast::websocket::stream<FreezableStream>;

  void readNext();
  // Starts the next write when none is in flight (and the handshake is done).
  void flush();
  void finish();

  Server& server_;
  std::unique_ptr<Stream> ws_;
  boost::beast::flat_buffer buffer_;
  std::optional<std::string> projectID_;
  std::string path_;
  std::deque<std::string> outbox_;
  bool writing_ = false;
  bool closeRequested_ = false;
  bool closeSent_ = false;
  bool finished_ = false;
  std::uint64_t id_ = 0;
};

}  // namespace didi::emulator
