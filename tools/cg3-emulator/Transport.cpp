/*
 * Forwards the facade's calls to a Server it owns. Start, stop, the port and announcements go
 * straight through; the connection-wide actions post a lambda to the io thread that selects
 * connections from the registry and acts on each, and the server drops those posts while it is not
 * running. The raw server pointer the lambdas hold stays valid because stop joins the io thread
 * and destroys its pending handlers before ~Transport lets the server go.
 */
#include "cg3-emulator/Transport.h"

#include <utility>

#include "cg3-emulator/ConnectionRegistry.h"
#include "cg3-emulator/Server.h"

namespace didi::emulator {

using Entry = ConnectionRegistry::Entry;

Transport::Transport(ServerState& state) : server_(std::make_unique<Server>(state)) {}

Transport::~Transport() {
  stop();
}

bool Transport::start(std::uint16_t port, didi::Error* error) {
  return server_->start(port, error);
}
void Transport::stop() {
  server_->stop();
}
bool Transport::isRunning() const {
  return server_->isRunning();
}
std::uint16_t Transport::port() const {
  return server_->port();
}

void Transport::announce(Announcement message) {
  server_->announce(std::move(message));
}

void Transport::closeProjectChannels(const std::string& projectID) {
  // The project ID is captured by copy, since the lambda runs later on the io thread.
  server_->post([server = server_.get(), projectID] {
    for (auto& c : server->connections().connections(
             [&](const Entry& e) { return e.isWebSocket && e.projectID == projectID; }))
      c->closeWebSocket();
  });
}

void Transport::dropAllConnections() {
  server_->post([server = server_.get()] {
    // Selects every connection, plain HTTP sessions included, not only WebSockets.
    for (auto& c : server->connections().connections([](const Entry&) { return true; })) c->abort();
  });
}

void Transport::closeAllWebSockets() {
  server_->post([server = server_.get()] {
    for (auto& c : server->connections().connections([](const Entry& e) { return e.isWebSocket; }))
      c->closeWebSocket();
  });
}

void Transport::setWebSocketsFrozen(bool frozen) {
  server_->setWebSocketsFrozen(frozen);
}

// Read from the caller's thread without a post: the registry guards itself, so this answers even
// while the server is stopped.
std::vector<std::string> Transport::openWebSocketPaths() const {
  return server_->connections().openWebSocketPaths();
}

std::size_t Transport::openWebSocketCount() const {
  return server_->connections().openWebSocketCount();
}

}  // namespace didi::emulator
