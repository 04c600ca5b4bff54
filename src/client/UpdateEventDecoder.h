#pragma once
// Reads the events of the CG server's update sockets into typed changes. Pure: no I/O, no
// locks, no state; any thread may call it. What it cannot read (a missing or wrongly typed
// "type", "kind", "uniqueIDs", "changes" or "itemUniqueID", an unknown type or kind) gives no
// change at all: the server's events are outside input, and a malformed one is ignored without
// a log line.
//
// The general update socket reports changes of the project list:
//   {"type":"project", "kind":"insertion"|"setting"|"replacement"|"removal", "uniqueIDs":[...]}
// A project update socket reports changes of its own project (the event names no project):
//   {"type":"project property", "changes":{"status":..., "published":...}}
//   {"type":"item property", "itemUniqueID":"...", "changes":{...item fields...}}
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/json/object.hpp>

class UpdateEventDecoder {
 public:
  // A "project" event of the general update socket. A replacement is a removal followed by an
  // insertion of the same IDs.
  struct ProjectListChange {
    bool removesProjects = false;        // the listed projects with these IDs leave the list
    bool insertsProjects = false;        // the projects with these IDs are fetched and put in front
    std::vector<std::string> uniqueIDs;  // in event order; never empty
    bool operator==(const ProjectListChange&) const = default;
  };

  // "status" of a "project property" event: the new status, none when the server cleared it.
  struct StatusChange {
    std::optional<std::string> status;
    bool operator==(const StatusChange&) const = default;
  };
  // "published" of a "project property" event.
  struct PublishedChange {
    bool published = false;
    bool operator==(const PublishedChange&) const = default;
  };
  using ProjectPropertyChange = std::variant<StatusChange, PublishedChange>;
  // A "project property" event: its changes in the order of the event's keys.
  struct ProjectPropertyChanges {
    std::vector<ProjectPropertyChange> changes;
    bool operator==(const ProjectPropertyChanges&) const = default;
  };
  // An "item property" event: the item's unique ID and the fields that changed, applied by the
  // item's own update.
  struct ItemPropertyChange {
    std::string itemUniqueID;
    boost::json::object changes;
    bool operator==(const ItemPropertyChange&) const = default;
  };
  using ProjectChange = std::variant<ProjectPropertyChanges, ItemPropertyChange>;

  // An event of the general update socket. None for anything but a "project" event of a known
  // kind naming at least one project (IDs that are not strings are skipped).
  static std::optional<ProjectListChange> decodeGeneralEvent(const boost::json::object& event);

  // An event of a project update socket. None for anything but a "project property" or
  // "item property" event with a "changes" object (and, for an item, a string "itemUniqueID").
  // Keys of "changes" other than "status" and "published" are left out, and so is a "status"
  // that is neither a string nor null; "published" is true for true or a non-zero number.
  static std::optional<ProjectChange> decodeProjectEvent(const boost::json::object& event);
};
