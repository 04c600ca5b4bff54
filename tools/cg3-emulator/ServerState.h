#pragma once
// What the emulated CG server knows and how it answers, apart from any socket: the projects,
// the password, the fault settings and the request log, and the REST endpoints that turn a
// request into a reply. Transport moves the bytes; this class decides what they say, so the
// endpoints can be tested without a network.
//
// Threads: every method may be called from any thread (the io thread routes requests, the
// facade's callers change the projects and faults). One mutex guards the whole state and is
// held only for a lookup or a change, never while anything is sent: a change returns the
// update messages it causes, and the caller hands them to the transport after the lock is gone.
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "cg3-emulator/EmulatorOptions.h"
#include "cg3-emulator/ProtocolMode.h"
#include "cg3-emulator/ReplyMode.h"
#include "cg3-emulator/RequestRecord.h"

namespace didi::emulator {

class ServerState {
 public:
  // A text frame for the update channels: a project's channels, or the general one (none).
  struct Announcement {
    std::optional<std::string> projectID;
    std::string text;
  };

  // What the transport does with one request.
  struct Response {
    enum class Action {
      Answer,    // write the HTTP reply described below
      Withhold,  // never answer; read on, so the client closing is noticed
      Upgrade,   // accept the WebSocket handshake for the channel described below
    };
    Action action = Action::Answer;

    // Answer: the reply and how it goes out.
    unsigned status = 200;
    std::string contentType;
    std::string body;
    bool keepAliveAllowed = true;  // false: the connection closes after this reply
    bool trickle = false;          // sent one byte every trickleInterval
    std::chrono::milliseconds trickleInterval{0};
    std::chrono::milliseconds delay{0};  // waited before the reply goes out
    std::string cookie;                  // a Set-Cookie header; "" = none

    // Upgrade: the channel and the sub-protocol the handshake answers with (none: no header).
    std::optional<std::string> channelProjectID;  // none: the general channel
    std::string channelPath;                      // the decoded path, e.g. "update"
    std::optional<std::string> answerProtocol;

    // Update messages the request caused, to be sent before the reply.
    std::vector<Announcement> announcements;
  };

  explicit ServerState(const EmulatorOptions& options);
  ServerState(const ServerState&) = delete;
  ServerState& operator=(const ServerState&) = delete;

  // Logs the request and decides its answer. `record` holds the method, the raw target, the
  // headers (lower-case names) and the body; its path and query are decoded here from the
  // target. `upgrade`: the request asks for a WebSocket.
  Response handle(RequestRecord record, bool upgrade);

  // ---- projects; each change returns the message announcing it (none: nothing changed) ----
  boost::json::array projects() const;
  std::optional<boost::json::object> project(const std::string& uniqueID) const;
  void setPassword(const std::string& password);
  std::optional<Announcement> addProject(const boost::json::object& record);
  std::optional<Announcement> removeProject(const std::string& uniqueID);
  std::optional<Announcement> replaceProject(const std::string& uniqueID,
                                             const boost::json::object& record);
  std::optional<Announcement> setProjectPublished(const std::string& uniqueID, bool published);
  std::optional<Announcement> setProjectStatus(const std::string& uniqueID,
                                               const std::string& status);
  std::optional<Announcement> changeItem(const std::string& projectID, const std::string& itemID,
                                         const boost::json::object& changes);

  // ---- faults -------------------------------------------------------------------------------
  void setProtocolMode(ProtocolMode mode);
  void setReplyMode(ReplyMode mode, const std::string& pathPrefix);
  void setTrickleInterval(std::chrono::milliseconds interval);
  void setReplyDelay(std::chrono::milliseconds delay);
  void setResponseCookie(const std::string& cookie);

  // ---- the request log: a ring of the most recent requests ----------------------------------
  std::vector<RequestRecord> requestLog() const;
  std::size_t countRequests(const std::function<bool(const RequestRecord&)>& pick) const;
  void clearRequestLog();
  void setRequestLogCapacity(std::size_t capacity);

 private:
  struct Reply;  // what a route answers, before the fault modes are applied
  static Reply jsonReply(boost::json::value v, unsigned status = 200);
  static Reply commandError(const std::string& message, unsigned status);
  static Reply notFoundPage();

  ReplyMode replyModeFor(const std::string& path) const;
  Response answer(unsigned status, const std::string& contentType, std::string body,
                  bool keepAliveAllowed, bool trickle) const;
  Response upgradeResponse(const RequestRecord& record,
                           const std::vector<std::string>& segments) const;
  Reply route(const RequestRecord& r, const std::vector<std::string>& segments);
  Reply projectCommand(const std::string& projectID, const std::string& action,
                       const std::optional<std::string>& password);
  Reply putItemText(const std::string& projectID, const std::string& itemID,
                    const std::optional<std::string>& password, const std::string& body);

  const std::string version_;
  const int build_;

  // The project of that unique ID (the first one in the list), with mu_ held; null when none.
  const boost::json::object* projectWithID(const std::string& uniqueID) const;
  boost::json::object* projectWithID(const std::string& uniqueID);

  mutable std::mutex mu_;  // guards everything below
  std::string password_;
  boost::json::array projectList_;
  // uniqueID -> first position in projectList_, rebuilt after the list changed: every request
  // names a project, and a scan of a show of thousands of projects per request made the server's
  // cost grow with the square of the show. Lookups check the entry they find against the list.
  mutable std::unordered_map<std::string, std::size_t> projectIndex_;
  mutable bool projectIndexStale_ = true;
  ProtocolMode protocolMode_ = ProtocolMode::Normal;
  ReplyMode defaultReplyMode_ = ReplyMode::Normal;
  std::vector<std::pair<std::string, ReplyMode>> replyModes_;  // non-empty prefixes
  std::chrono::milliseconds trickleInterval_{10};
  std::chrono::milliseconds replyDelay_{0};
  std::string responseCookie_;
  std::deque<RequestRecord> log_;
  std::size_t logCapacity_;
};

}  // namespace didi::emulator
