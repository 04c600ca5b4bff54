#pragma once
#include <memory>
#include "platform/SdkExport.h"

#include <boost/json/object.hpp>

class OrbelClientWebSocket;

// Callbacks of one socket come in order and never two at once, on callback threads (never the
// socket's I/O thread). socketDidClose and socketDidReceiveEvent are required.
class DIDI_SDK_API OrbelClientWebSocketDelegate {
 public:
  using Socket = std::shared_ptr<OrbelClientWebSocket>;
  virtual ~OrbelClientWebSocketDelegate() = default;

  virtual void socketDidOpen(const Socket&) {}
  virtual void socketCouldNotOpen(const Socket&) {}
  virtual void socketDoesNotSupportProtocol(const Socket&) {}
  virtual void socketDidClose(const Socket&) = 0;
  virtual void socketDidLoseConnection(const Socket&) {}
  virtual void socketDidAutomaticallyReconnect(const Socket&) {}
  virtual void socketDidReceiveEvent(const Socket&, const boost::json::object& event) = 0;
  virtual void socketRequiresAuthentication(const Socket&) {}
  virtual void socketDidTimeout(const Socket&) {}
  virtual void socketCouldNotReconnect(const Socket&) {}
};
