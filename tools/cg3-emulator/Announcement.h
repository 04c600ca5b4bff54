#pragma once
// An update message on its way to the WebSockets of one channel, and the messages the server
// sends when a project changes. The server state makes them (under its lock) and the transport
// sends them (after the lock is gone), so this type is all the two share of a message.
#include <optional>
#include <string>
#include <vector>

#include <boost/json/object.hpp>

namespace didi::emulator {

struct Announcement {
  std::optional<std::string> projectID;  // the project's channels; none: the general channel
  std::string text;                      // the text frame

  // "project" of `kind` ("insertion", "removal", "replacement") on the general channel.
  static Announcement projectList(const char* kind, const std::vector<std::string>& uniqueIDs);
  // "project property" with the changed fields, on the project's channels.
  static Announcement projectProperty(const std::string& projectID, boost::json::object changes);
  // "item property" with the item's changed fields, on the project's channels.
  static Announcement itemProperty(const std::string& projectID, const std::string& itemID,
                                   boost::json::object changes);
};

}  // namespace didi::emulator
