#pragma once
// What the emulated CG server knows and how it answers, apart from any socket. It holds the
// parts: the project store (projects and password), the fault modes, the request log and the
// routes (the REST endpoints and update channels), and puts them together for each request: log
// it, let the fault modes decide whether and how it is answered, route it, answer a WebSocket
// handshake. Transport moves the bytes; this class decides what they say, so the server can be
// tested without a network.
//
// Threads: every method may be called from any thread (the io thread handles requests, the
// facade's callers change the projects and faults). Each part guards itself with its own mutex,
// held only for a lookup or a change, never while anything is sent: a change returns the update
// messages it causes, and the caller hands them to the transport after the lock is gone.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "cg3-emulator/Announcement.h"
#include "cg3-emulator/EmulatorOptions.h"
#include "cg3-emulator/FaultModes.h"
#include "cg3-emulator/ProjectStore.h"
#include "cg3-emulator/RequestLog.h"
#include "cg3-emulator/RequestRecord.h"
#include "cg3-emulator/Routes.h"

namespace didi::emulator {

class ServerState {
 public:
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

  ProjectStore& store() { return store_; }
  const ProjectStore& store() const { return store_; }
  FaultModes& faults() { return faults_; }
  RequestLog& requestLog() { return log_; }
  const RequestLog& requestLog() const { return log_; }

 private:
  Response answer(unsigned status, const std::string& contentType, std::string body,
                  bool keepAliveAllowed, bool trickle) const;
  Response upgradeResponse(const RequestRecord& record,
                           const std::vector<std::string>& segments) const;

  ProjectStore store_;
  FaultModes faults_;
  RequestLog log_;
  Routes routes_;  // reads and changes store_
};

}  // namespace didi::emulator
