/*
 * Builds every real WebSocket as a BeastWebSocket bound to the runtime's I/O queue and the
 * process's shared callback pool, and hands that builder out as the controller's default factory.
 */
#include "net/WebSocketFactory.h"

#include "net/BeastWebSocket.h"
#include "net/CallbackPool.h"
#include "platform/Runtime.h"
#include "platform/TaskQueue.h"

namespace didi::net {

std::shared_ptr<OrbelClientWebSocket> WebSocketFactory::create(const std::string& host,
                                                               std::int32_t port,
                                                               const std::string& path,
                                                               const std::string& protocol) {
  // Every socket on the runtime's one I/O thread and the process's callback lanes.
  return BeastWebSocket::make(host, port, path, protocol, Runtime::instance().ioQueue(),
                              CallbackPool::shared());
}

// A pointer to the static create(): the factory carries no state of its own.
OrbelClientWebSocket::Factory defaultWebSocketFactory() {
  return &WebSocketFactory::create;
}

}  // namespace didi::net
