/*
 * Turns each decoded request into a Response for the transport. decodeTarget fills the record's
 * path and query and the path segments; handle logs the record, asks the fault modes for the
 * path's reply mode, and then withholds the reply, answers with the 404 page, hands a handshake to
 * upgradeResponse, or routes the request and wraps its JSON body through FaultModes::replyBody.
 * Each HTTP reply passes through answer, which stamps it with the fault modes' current cookie,
 * delay and trickle interval. The request is logged before any fault mode decides, so withheld and
 * unparsable requests appear in the log too.
 */
#include "cg3-emulator/ServerState.h"

#include <utility>

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

namespace didi::emulator {

namespace {

// Answered as the sub-protocol in ProtocolMode::Other, in place of the channel's own.
constexpr const char* kOtherProtocol = "v0.9.Other";
constexpr const char* kNotFoundPage =
    "<!DOCTYPE html>\n<html><head><title>404 Not Found</title></head>"
    "<body><h1>Not Found</h1><p>The requested URL was not found on this server.</p>"
    "</body></html>\n";

// Fills the request log's view of a request: the path and query decoded from the raw target.
// False when the target is no valid URL reference.
bool decodeTarget(RequestRecord& record, std::vector<std::string>& segments) {
  // parse_uri_reference accepts origin-form targets such as "/projects/p1?x=1" as well as absolute
  // URIs.
  auto parsed = boost::urls::parse_uri_reference(record.target);
  if (!parsed) {
    // The raw target stands in as the logged path; segments stay empty and the caller answers 404.
    record.path = record.target;
    return false;
  }
  const boost::urls::url_view& url = *parsed;
  record.path = url.path();
  // The leading slash is dropped, so a target of "/update?x=1" is logged and looked up with the
  // path "update".
  if (!record.path.empty() && record.path.front() == '/') record.path.erase(0, 1);
  for (auto s : url.segments()) segments.push_back(s);
  // Percent-decoding only: a "+" stays a plus sign, since clients encode spaces as %20.
  for (auto p : url.params(boost::urls::encoding_opts(false))) {
    // A key without "=" gets an empty value, the same as "key=".
    record.query.emplace_back(p.key, p.has_value ? p.value : std::string());
  }
  return true;
}

}  // namespace

ServerState::ServerState(const EmulatorOptions& options)
    : store_(options.password, options.fixture),
      log_(options.requestLogCapacity),
      routes_(options.version, options.build, store_) {}

// The record is taken by value because its path and query are filled in here before it is logged.
ServerState::Response ServerState::handle(RequestRecord record, bool upgrade) {
  std::vector<std::string> segments;
  const bool valid = decodeTarget(record, segments);
  log_.add(record);

  const ReplyMode mode = faults_.replyModeFor(record.path);
  if (mode == ReplyMode::BlackHole) {
    Response withheld;
    withheld.action = Response::Action::Withhold;
    return withheld;
  }
  const bool trickle = mode == ReplyMode::Trickle;
  // An unparsable target gets the 404 page even in Normal mode; keep-alive stays allowed, and a
  // Trickle mode still trickles it.
  if (mode == ReplyMode::HtmlError || !valid)
    return answer(404, "text/html", kNotFoundPage, true, trickle);
  // Handshakes come after the BlackHole and HtmlError checks, so those modes hold for WebSocket
  // paths as well; other reply modes leave the handshake unchanged.
  if (upgrade) return upgradeResponse(record, segments);

  Routes::Reply reply = routes_.route(record, segments);
  Response response;
  // A reply without a body is the 404 page, sent with whatever status the route chose.
  if (!reply.body) {
    response = answer(reply.status, "text/html", kNotFoundPage, true, trickle);
  } else {
    response = answer(reply.status, "application/json", FaultModes::replyBody(mode, *reply.body),
                      true, trickle);
  }
  // Set after answer, which builds a fresh Response; the transport sends these before the reply.
  response.announcements = std::move(reply.announcements);
  return response;
}

ServerState::Response ServerState::answer(unsigned status, const std::string& contentType,
                                          std::string body, bool keepAliveAllowed,
                                          bool trickle) const {
  Response response;
  response.status = status;
  response.contentType = contentType;
  response.body = std::move(body);
  response.keepAliveAllowed = keepAliveAllowed;
  response.trickle = trickle;
  // The settings are read once per reply, so a changed cookie or delay applies only to later
  // replies.
  auto settings = faults_.replySettings();
  response.cookie = std::move(settings.cookie);
  response.delay = settings.delay;
  response.trickleInterval = settings.trickleInterval;
  return response;
}

ServerState::Response ServerState::upgradeResponse(const RequestRecord& record,
                                                   const std::vector<std::string>& segments) const {
  const auto channel = routes_.channel(segments);
  // A refused handshake closes the connection: the client asked for a WebSocket, not for a
  // conversation in HTTP.
  if (!channel) return answer(404, "text/html", kNotFoundPage, false, false);

  std::optional<std::string> answerProtocol;
  // Normal needs the client to offer the channel's sub-protocol; Refuse always fails; Omit accepts
  // with no sub-protocol header; Other accepts naming kOtherProtocol whatever the client offered.
  switch (faults_.protocolMode()) {
    case ProtocolMode::Normal:
      if (!channel->isOfferedBy(record))
        return answer(400, "text/plain", "unsupported sub-protocol\n", false, false);
      answerProtocol = channel->protocol;
      break;
    case ProtocolMode::Refuse:
      return answer(400, "text/plain", "unsupported sub-protocol\n", false, false);
    case ProtocolMode::Omit:
      break;
    case ProtocolMode::Other:
      answerProtocol = kOtherProtocol;
      break;
  }
  Response response;
  response.action = Response::Action::Upgrade;
  response.channelProjectID = channel->projectID;
  // The decoded path, e.g. "update", not the raw target with its query.
  response.channelPath = record.path;
  response.answerProtocol = std::move(answerProtocol);
  return response;
}

}  // namespace didi::emulator
