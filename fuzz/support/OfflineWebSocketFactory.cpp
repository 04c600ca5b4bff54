// The fuzz targets' stand-in for the real WebSocket client factory: fake sockets that connect
// nowhere. The targets hand the controller a factory of their own; this one only answers the
// default that the controller's code refers to, so that the fuzz build needs no Beast.
#include <memory>
#include <string>

#include "net/WebSocketFactory.h"
#include "support/FakeWebSocket.h"

namespace didi::net {

std::shared_ptr<OrbelClientWebSocket> WebSocketFactory::create(const std::string& host,
                                                               std::int32_t port,
                                                               const std::string& path,
                                                               const std::string& protocol) {
  return std::make_shared<FakeWebSocket>(host, port, path, protocol);
}

OrbelClientWebSocket::Factory defaultWebSocketFactory() {
  return &WebSocketFactory::create;
}

}  // namespace didi::net
