#pragma once
// The emulated CG server's endpoints: what a decoded request is answered with, before any fault
// mode shapes the answer. The REST endpoints (version, authenticate, unlock, the projects, their
// items and commands) read and change the project store; the WebSocket paths name the update
// channels a handshake may open.
//
// Threads: any thread. Routes keep no state of their own; the store guards its records, and a
// command that checks and changes a project does both under one lock of the store.
#include <optional>
#include <string>
#include <vector>

#include <boost/json/value.hpp>

#include "cg3-emulator/Announcement.h"
#include "cg3-emulator/ProjectStore.h"
#include "cg3-emulator/RequestRecord.h"

namespace didi::emulator {

class Routes {
 public:
  // What a REST endpoint answers.
  struct Reply {
    unsigned status = 200;
    std::optional<boost::json::value> body;   // JSON reply; none: the 404 page
    std::vector<Announcement> announcements;  // the update messages the request caused
  };

  // An update channel: the sub-protocol its handshake speaks and its project (none: the general
  // channel).
  struct Channel {
    const char* protocol = nullptr;
    std::optional<std::string> projectID;

    // Whether the handshake offers this channel's sub-protocol among those it lists.
    bool isOfferedBy(const RequestRecord& handshake) const;
  };

  // `store` must outlive the routes.
  Routes(std::string version, int build, ProjectStore& store);

  // `segments`: the request's decoded path segments.
  Reply route(const RequestRecord& request, const std::vector<std::string>& segments);
  // The channel a WebSocket on that path opens; none for a path that is no channel's, or a
  // project that does not exist.
  std::optional<Channel> channel(const std::vector<std::string>& segments) const;

 private:
  static Reply jsonReply(boost::json::value v, unsigned status = 200);
  static Reply commandError(const std::string& message, unsigned status);
  static Reply notFoundPage();

  Reply projectCommand(const std::string& projectID, const std::string& action,
                       const std::optional<std::string>& password);
  Reply putItemText(const std::string& projectID, const std::string& itemID,
                    const std::optional<std::string>& password, const std::string& body);

  const std::string version_;
  const int build_;
  ProjectStore& store_;
};

}  // namespace didi::emulator
