/*
 * Holds the fault settings behind one mutex and turns them into reply decisions. Setters overwrite
 * a field, replyModeFor picks a path's mode by the longest matching prefix, and replySettings
 * copies the cookie, delay and trickle interval in one locked step, so each reply sees one
 * consistent set. replyBody is static and takes no lock.
 */
#include "cg3-emulator/FaultModes.h"

#include <algorithm>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

namespace didi::emulator {

namespace json = boost::json;

namespace {

// Cut off in the middle of a literal, so no JSON reader can accept it.
constexpr const char* kMalformedJSON = "{\"success\": tru";

bool startsWith(const std::string& s, const std::string& prefix) {
  return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

void FaultModes::setProtocolMode(ProtocolMode mode) {
  std::lock_guard lock(mu_);
  protocolMode_ = mode;
}

ProtocolMode FaultModes::protocolMode() const {
  std::lock_guard lock(mu_);
  return protocolMode_;
}

void FaultModes::setReplyMode(ReplyMode mode, const std::string& pathPrefix) {
  std::lock_guard lock(mu_);
  // An empty prefix resets everything: the per-prefix list is cleared and the mode becomes the one
  // for all paths.
  if (pathPrefix.empty()) {
    replyModes_.clear();
    defaultReplyMode_ = mode;
    return;
  }
  // Setting the same prefix twice overwrites its mode instead of adding a second entry.
  const auto it = std::find_if(replyModes_.begin(), replyModes_.end(),
                               [&](const auto& e) { return e.first == pathPrefix; });
  if (it != replyModes_.end())
    it->second = mode;
  else
    replyModes_.emplace_back(pathPrefix, mode);
}

ReplyMode FaultModes::replyModeFor(const std::string& path) const {
  std::lock_guard lock(mu_);
  const std::pair<std::string, ReplyMode>* best = nullptr;
  // The longest prefix wins. With "projects" set to MalformedJSON and "projects/p1" set to Normal,
  // "projects/p1/items" gets Normal and "projects/p2" gets MalformedJSON. A path that matches no
  // prefix falls back to the default.
  for (const auto& entry : replyModes_)
    if (startsWith(path, entry.first) && (!best || entry.first.size() > best->first.size()))
      best = &entry;
  return best ? best->second : defaultReplyMode_;
}

void FaultModes::setTrickleInterval(std::chrono::milliseconds interval) {
  std::lock_guard lock(mu_);
  trickleInterval_ = interval;
}

void FaultModes::setReplyDelay(std::chrono::milliseconds delay) {
  std::lock_guard lock(mu_);
  replyDelay_ = delay;
}

void FaultModes::setResponseCookie(const std::string& cookie) {
  std::lock_guard lock(mu_);
  responseCookie_ = cookie;
}

FaultModes::ReplySettings FaultModes::replySettings() const {
  std::lock_guard lock(mu_);
  return {responseCookie_, replyDelay_, trickleInterval_};
}

std::string FaultModes::replyBody(ReplyMode mode, const boost::json::value& body) {
  if (mode == ReplyMode::MalformedJSON) return kMalformedJSON;
  if (mode == ReplyMode::WrongKind) {
    // WrongKind swaps the JSON kind: an array is wrapped as {"items": [...]}, and anything else is
    // put inside a one-element array.
    if (body.is_array()) return json::serialize(json::object{{"items", body}});
    return json::serialize(json::array{body});
  }
  return json::serialize(body);
}

}  // namespace didi::emulator
