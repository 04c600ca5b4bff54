#include "net/WebSocketFactory.h"

#include "net/BeastWebSocket.h"

namespace didi::net {

std::shared_ptr<OrbelClientWebSocket> WebSocketFactory::create(const std::string& host,
                                                               std::int32_t port,
                                                               const std::string& path,
                                                               const std::string& protocol) {
  return BeastWebSocket::make(host, port, path, protocol);
}

OrbelClientWebSocket::Factory defaultWebSocketFactory() {
  return &WebSocketFactory::create;
}

}  // namespace didi::net
