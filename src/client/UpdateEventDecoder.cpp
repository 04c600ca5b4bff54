#include "client/UpdateEventDecoder.h"

#include "platform/JsonText.h"

namespace {

// The event's value under `key` when it is a string.
const boost::json::string* stringAt(const boost::json::object& event, const char* key) {
  const auto* value = event.if_contains(key);
  return value != nullptr && value->is_string() ? &value->get_string() : nullptr;
}

}  // namespace

std::optional<UpdateEventDecoder::ProjectListChange> UpdateEventDecoder::decodeGeneralEvent(
    const boost::json::object& event) {
  const auto* type = stringAt(event, "type");
  if (type == nullptr || *type != "project") return std::nullopt;
  const auto* kind = stringAt(event, "kind");
  if (kind == nullptr) return std::nullopt;
  ProjectListChange change;
  change.removesProjects = *kind == "removal" || *kind == "replacement";
  change.insertsProjects = *kind == "insertion" || *kind == "setting" || *kind == "replacement";
  if (!change.removesProjects && !change.insertsProjects) return std::nullopt;
  if (const auto* list = event.if_contains("uniqueIDs"); list != nullptr && list->is_array()) {
    for (const auto& id : list->get_array()) {
      if (id.is_string()) change.uniqueIDs.emplace_back(id.get_string());
    }
  }
  // No ID names no project: nothing to remove, nothing to fetch.
  if (change.uniqueIDs.empty()) return std::nullopt;
  return change;
}

std::optional<UpdateEventDecoder::ProjectChange> UpdateEventDecoder::decodeProjectEvent(
    const boost::json::object& event) {
  const auto* type = stringAt(event, "type");
  if (type == nullptr) return std::nullopt;
  const auto* changes = event.if_contains("changes");
  if (changes == nullptr || !changes->is_object()) return std::nullopt;

  if (*type == "project property") {
    ProjectPropertyChanges properties;
    for (const auto& [key, value] : changes->get_object()) {
      if (key == "status") {
        if (value.is_string()) {
          properties.changes.emplace_back(StatusChange{std::string(value.get_string())});
        } else if (value.is_null()) {
          properties.changes.emplace_back(StatusChange{std::nullopt});
        }
      } else if (key == "published") {
        // A Boolean of the server's events, or a number by its truth. A value of any other kind
        // (a string, null, an array) says nothing about the flag and is skipped, as the record
        // reader skips it: reading it as false would unpublish the project and take its
        // attributes away from the host on a malformed event.
        if (const auto published = didi::jsonTruthValue(&value)) {
          properties.changes.emplace_back(PublishedChange{*published});
        }
      }
    }
    if (properties.changes.empty()) return std::nullopt;
    return properties;
  }
  if (*type == "item property") {
    const auto* itemID = stringAt(event, "itemUniqueID");
    if (itemID == nullptr) return std::nullopt;
    return ItemPropertyChange{std::string(*itemID), changes->get_object()};
  }
  return std::nullopt;
}
