#pragma once
#include "platform/SdkExport.h"
// The WebSocket client on Boost.Beast, behind OrbelClientWebSocket. Private to the client: only
// WebSocketFactory.cpp includes this header, and no Beast type appears in it.
//
// The sockets share the I/O thread and the callback lanes their maker gives them (the
// factory gives every socket the runtime's one I/O thread and the process's callback pool).
// Each socket owns a session that lives on that I/O thread; the session holds
// only a weak reference back, so the socket may be released on any thread (a callback thread
// included) and its destructor merely tells the session to close, never waits.
#include <functional>
#include <memory>
#include <string>

#include "host/OrbelClientWebSocket.h"
#include "platform/Atomic.h"

namespace didi {
class TaskQueue;
}

namespace didi::net {

class CallbackPool;

class BeastWebSocket final : public OrbelClientWebSocket {
 public:
  using Socket = OrbelClientWebSocketDelegate::Socket;

  // `io` runs the socket's I/O, `callbacks` its delegate's callbacks; both outlive it.
  static std::shared_ptr<BeastWebSocket> make(const std::string& host, std::int32_t port,
                                              const std::string& path, const std::string& protocol,
                                              TaskQueue& io, CallbackPool& callbacks);

  class Key {  // only make() constructs
    friend class BeastWebSocket;
    Key() = default;
  };
  BeastWebSocket(Key, const std::string& host, std::int32_t port, const std::string& path,
                 const std::string& protocol);
  // Any thread: stops retrying and closes (a closing handshake when open, bounded; an attempt
  // in progress is cancelled). No callback follows.
  ~BeastWebSocket() override;

  bool connectWithTimeout(double seconds) override;
  void disconnect() override;
  void setDelegate(std::weak_ptr<OrbelClientWebSocketDelegate> delegate) override;
  bool isConnecting() const override;
  bool isConnected() const override;

  // Callback thread, inside this socket's lane: calls `call` with the delegate, when one is
  // set at this moment; the delegate stays alive for the call.
  void callDelegate(const std::function<void(OrbelClientWebSocketDelegate&, const Socket&)>& call);

  class Session;

 private:
  std::shared_ptr<Session> session_;
  didi::Atomic<std::weak_ptr<OrbelClientWebSocketDelegate>> delegate_;
};

}  // namespace didi::net
