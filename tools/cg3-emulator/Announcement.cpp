/*
 * Builds the update messages that the server state hands to the transport. Each factory wraps its
 * arguments in a JSON object with a "type" field and serializes it into one text frame. projectID
 * chooses the channel: empty for the general channel's project list, the project's ID for property
 * changes. The change objects are taken by value and moved into the message.
 */
#include "cg3-emulator/Announcement.h"

#include <utility>

#include <boost/json/array.hpp>
#include <boost/json/serialize.hpp>

namespace didi::emulator {

namespace json = boost::json;

Announcement Announcement::projectList(const char* kind,
                                       const std::vector<std::string>& uniqueIDs) {
  json::array ids;
  // Each ID becomes a JSON string in the order given; an empty list yields an empty "uniqueIDs"
  // array.
  for (const auto& id : uniqueIDs) ids.emplace_back(id);
  return {std::nullopt,
          json::serialize(json::object{{"type", "project"}, {"kind", kind}, {"uniqueIDs", ids}})};
}

Announcement Announcement::projectProperty(const std::string& projectID,
                                           boost::json::object changes) {
  return {projectID, json::serialize(json::object{{"type", "project property"},
                                                  {"changes", std::move(changes)}})};
}

Announcement Announcement::itemProperty(const std::string& projectID, const std::string& itemID,
                                        boost::json::object changes) {
  return {projectID, json::serialize(json::object{{"type", "item property"},
                                                  {"itemUniqueID", itemID},
                                                  {"changes", std::move(changes)}})};
}

}  // namespace didi::emulator
