#pragma once
// The faults the emulator is told to show, for the fault tests: how the WebSocket handshake
// treats the sub-protocol, how HTTP requests are answered (per path prefix), how fast a trickled
// reply goes out, how long every reply waits and the cookie it carries. The server state asks
// for them with each request, so a change applies from the next request on.
//
// Threads: every method may be called from any thread; one mutex guards the settings.
#include <chrono>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <boost/json/value.hpp>

#include "cg3-emulator/ProtocolMode.h"
#include "cg3-emulator/ReplyMode.h"

namespace didi::emulator {

class FaultModes {
 public:
  // What goes out with every HTTP reply, read in one step.
  struct ReplySettings {
    std::string cookie;  // a Set-Cookie header; "" = none
    std::chrono::milliseconds delay{0};
    std::chrono::milliseconds trickleInterval{0};
  };

  void setProtocolMode(ProtocolMode mode);
  ProtocolMode protocolMode() const;
  // See ReplyMode: "" sets the mode of every request and forgets the per-prefix ones.
  void setReplyMode(ReplyMode mode, const std::string& pathPrefix);
  // The mode of the longest prefix of `path` that has one, else the mode of every request.
  ReplyMode replyModeFor(const std::string& path) const;
  void setTrickleInterval(std::chrono::milliseconds interval);
  void setReplyDelay(std::chrono::milliseconds delay);
  void setResponseCookie(const std::string& cookie);
  ReplySettings replySettings() const;

  // The text of a JSON reply in `mode`: MalformedJSON and WrongKind spoil it, every other mode
  // leaves it as it is.
  static std::string replyBody(ReplyMode mode, const boost::json::value& body);

 private:
  mutable std::mutex mu_;  // guards everything below
  ProtocolMode protocolMode_ = ProtocolMode::Normal;
  ReplyMode defaultReplyMode_ = ReplyMode::Normal;
  std::vector<std::pair<std::string, ReplyMode>> replyModes_;  // non-empty prefixes
  std::chrono::milliseconds trickleInterval_{10};
  std::chrono::milliseconds replyDelay_{0};
  std::string responseCookie_;
};

}  // namespace didi::emulator
