#pragma once
#include "platform/SdkExport.h"
// Where the real WebSocket clients come from. The host contract (OrbelClientWebSocket) only
// describes a socket; this factory makes the implementation on Boost.Beast: one I/O thread for
// every socket, a bounded pool of callback threads, automatic reconnection on.
#include <cstdint>
#include <memory>
#include <string>

#include "host/OrbelClientWebSocket.h"

namespace didi::net {

class DIDI_SDK_API WebSocketFactory {
 public:
  // Any thread. A new socket, not connected yet.
  static std::shared_ptr<OrbelClientWebSocket> create(const std::string& host, std::int32_t port,
                                                      const std::string& path,
                                                      const std::string& protocol);
};

// create() in the form the controller takes; what it uses when it is given no factory.
DIDI_SDK_API OrbelClientWebSocket::Factory defaultWebSocketFactory();

}  // namespace didi::net
