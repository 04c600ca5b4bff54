// The server's lifecycle and its listener: this file owns the io_context and accepts the
// connections, each of which starts as an HttpSession.
#include "cg3-emulator/Server.h"

#include <string>
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>

#include "cg3-emulator/ErrorDomain.h"
#include "cg3-emulator/HttpSession.h"

namespace didi::emulator {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

struct Server::Io {
  // The listener belongs to the context, so it is declared after it: it goes first.
  asio::io_context context{1};
  tcp::acceptor listener{context};
};

namespace {

// The listener is passed along rather than reached through the server, which stop() takes it
// from (under its lock) while this loop may still run; the listener itself outlives the io
// thread.
void acceptNext(Server& server, tcp::acceptor& listener) {
  listener.async_accept([&server, &listener](boost::system::error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted || !listener.is_open()) return;
    if (!ec) {
      boost::system::error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      std::make_shared<HttpSession>(server, std::move(socket))->start();
    }
    acceptNext(server, listener);
  });
}

}  // namespace

Server::Server(ServerState& state) : state_(state) {}

Server::~Server() {
  stop();
}

bool Server::start(std::uint16_t port, didi::Error* error) {
  std::lock_guard lock(lifeMu_);
  if (io_) return true;
  auto io = std::make_unique<Io>();
  boost::system::error_code ec;
  const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
  io->listener.open(endpoint.protocol(), ec);
  // Reuse lets restart() take the same port while old connections linger in TIME_WAIT.
  if (!ec) io->listener.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) io->listener.bind(endpoint, ec);
  if (!ec) io->listener.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    if (error)
      *error =
          didi::Error{kEmulatorErrorDomain, ec.value(),
                      "cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + ec.message()};
    return false;
  }
  boundPort_ = io->listener.local_endpoint().port();
  io_ = std::move(io);
  frozen_ = false;
  acceptNext(*this, io_->listener);
  running_ = true;
  thread_ = std::thread([context = &io_->context] {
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

void Server::stop() {
  std::unique_ptr<Io> io;
  std::thread worker;
  {
    std::lock_guard lock(lifeMu_);
    if (!io_) return;
    io = std::move(io_);
    worker = std::move(thread_);
    running_ = false;
  }
  // lifeMu_ is released: a handler on the io thread may be posting right now.
  io->context.stop();
  if (worker.joinable()) worker.join();
  // The listener goes first, then the context, whose destruction destroys every session its
  // pending handlers still hold, closing their sockets without a WebSocket close frame.
  io.reset();
}

void Server::post(std::function<void()> f) {
  std::lock_guard lock(lifeMu_);
  if (io_) asio::post(io_->context, std::move(f));
}

void Server::announce(Announcement message) {
  post([this, message = std::move(message)] {
    for (auto& c : connections_.connections([&](const ConnectionRegistry::Entry& e) {
           return e.isWebSocket && e.projectID == message.projectID;
         }))
      c->send(message.text);
  });
}

void Server::setWebSocketsFrozen(bool frozen) {
  post([this, frozen] {
    frozen_ = frozen;
    if (frozen) return;
    for (auto& c :
         connections_.connections([](const ConnectionRegistry::Entry& e) { return e.isWebSocket; }))
      c->wake();
  });
}

}  // namespace didi::emulator
