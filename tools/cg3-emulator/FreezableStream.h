#pragma once
// A stream layer between a WebSocket stream and TCP that a frozen server stops using. While the
// server is frozen every read and write is parked on a gate timer instead of reaching the socket,
// so the WebSocket layer neither reads pings nor writes pongs or messages: the client sees a hung
// peer. Unfreezing (or tearing the connection down) cancels the gate and the parked operations go
// on. Io thread only.
//
// Header-only, as a stream layer's templates are, and included by WebSocketSession.cpp alone: the
// WebSocket stream over it is instantiated in that one file.
#include <cstddef>
#include <utility>

#include <boost/asio/compose.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/teardown.hpp>

namespace didi::emulator {

class FreezableStream {
 public:
  using executor_type = boost::beast::tcp_stream::executor_type;
  using next_layer_type = boost::beast::tcp_stream;

  // `frozen` is the server's flag, read on the io thread; it outlives the stream.
  FreezableStream(boost::asio::ip::tcp::socket&& socket, const bool& frozen)
      : next_(std::move(socket)), gate_(next_.get_executor()), frozen_(frozen) {
    gate_.expires_at(boost::asio::steady_timer::time_point::max());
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
    void operator()(Self& self, boost::beast::error_code ec = {}, std::size_t n = 0) {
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
    return boost::asio::async_compose<Token, void(boost::beast::error_code, std::size_t)>(
        IoOp<MutableBuffers, true>{*this, buffers}, token, next_);
  }
  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    return boost::asio::async_compose<Token, void(boost::beast::error_code, std::size_t)>(
        IoOp<ConstBuffers, false>{*this, buffers}, token, next_);
  }

 private:
  boost::beast::tcp_stream next_;
  boost::asio::steady_timer gate_;
  const bool& frozen_;
  bool released_ = false;
};

// The WebSocket layer closes its transport through these (found by argument lookup).
inline void teardown(boost::beast::role_type role, FreezableStream& s,
                     boost::beast::error_code& ec) {
  using boost::beast::websocket::teardown;
  teardown(role, s.next_layer().socket(), ec);
}
template <class Handler>
void async_teardown(boost::beast::role_type role, FreezableStream& s, Handler&& handler) {
  using boost::beast::websocket::async_teardown;
  async_teardown(role, s.next_layer().socket(), std::forward<Handler>(handler));
}

}  // namespace didi::emulator
