#pragma once
// One HTTP connection: reads requests in turn (keep-alive) and answers each one as the server
// state says, with the delay, trickle or silence its fault modes ask for. An upgrade request
// hands the socket over to a WebSocketSession. Io thread only.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include "cg3-emulator/Connection.h"
#include "cg3-emulator/ServerState.h"

namespace didi::emulator {

class Server;

class HttpSession : public Connection, public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(Server& server, boost::asio::ip::tcp::socket&& socket);
  ~HttpSession() override;

  // Registers with the server and reads the first request.
  void start();
  void abort() override;

 private:
  using error_code = boost::beast::error_code;

  void readNext();
  void readBody();
  void onRead(error_code ec);
  void answer(ServerState::Response response, bool keepAlive);
  void writeNext(bool trickle, std::chrono::milliseconds interval);
  void onWritten(error_code ec);

  Server& server_;
  boost::beast::tcp_stream stream_;
  boost::beast::flat_buffer buffer_;
  std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> parser_;
  boost::asio::steady_timer timer_;
  std::string out_;
  std::size_t written_ = 0;
  bool keepAlive_ = false;
  bool aborted_ = false;
  std::uint64_t id_ = 0;
};

}  // namespace didi::emulator
