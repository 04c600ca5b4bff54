#pragma once
// A connection as the server sees it, whatever it speaks: what the server does to all of its
// connections at once (drop them, close the WebSockets, send an update message, wake them after
// a freeze) goes through this. Every method runs on the io thread.
#include <string>

namespace didi::emulator {

class Connection {
 public:
  virtual ~Connection() = default;
  virtual void abort() = 0;         // close the socket now, no goodbye
  virtual void closeWebSocket() {}  // close with a close frame
  virtual void send(const std::string&) {}
  virtual void wake() {}  // the frozen flag changed
};

}  // namespace didi::emulator
