/*
 * Decisions for a main and backup CG server pair. tableSource picks which server the project table
 * follows and the log line for a switch. differences compares the two servers' published projects
 * by name, play state and text fields. It returns mendable differences (Fix::State, Fix::Text)
 * carrying the main server's values, and text-only ones for anything published on one side alone.
 */
#include "plugin/PairDecisions.h"

#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "model/CGProject.h"
#include "model/CGProjectItem.h"

namespace pairdecisions {

TableSource tableSource(std::size_t current, const ServerState& main, const ServerState& backup) {
  std::size_t follow = current;
  // The main server wins when it is connected with its list loaded, or when there is no backup.
  // E.g. current kBackup, main connected but list not loaded, backup connected: follow stays
  // kBackup.
  if (!backup.exists || (main.connected && main.listLoaded)) {
    follow = kMain;
  } else if (backup.connected && (main.failed || current == kBackup)) {
    follow = kBackup;
  }
  // Neither up: the table stays where it is.
  TableSource source{follow, std::nullopt};
  if (follow == current) return source;
  // A line is set only when the source changes.
  if (follow == kBackup) {
    source.line = kFollowsBackupLine;
  } else if (main.connected && main.listLoaded) {
    source.line = kFollowsMainLine;
  }
  // A backup let go while the main server is down: the table goes back to the main server's
  // records, and no line says that the main server is back.
  return source;
}

namespace {

const char* onOff(const CGProject& project) {
  return project.isPlaying() ? "On" : "Off";
}

// Only the text is set; every other field keeps its default.
Difference unmendable(std::string text) {
  Difference difference;
  difference.text = std::move(text);
  return difference;
}

}  // namespace

std::vector<Difference> differences(const Projects& mainPublished,
                                    const Projects& backupPublished) {
  std::vector<Difference> found;
  std::unordered_map<std::string, std::shared_ptr<CGProject>> backupByName;
  for (const auto& project : backupPublished) {
    // try_emplace keeps the first backup project of each name; nameless projects are left out.
    if (auto name = project->name()) backupByName.try_emplace(std::move(*name), project);
  }
  std::unordered_set<std::string> mainNames;
  for (const auto& project : mainPublished) {
    const auto name = project->name();
    if (!name || !mainNames.insert(*name).second) continue;  // the first of a name, as the table
    const auto it = backupByName.find(*name);
    if (it == backupByName.end()) {
      found.push_back(unmendable(fmt::format("'{}' is not published on the backup", *name)));
      continue;
    }
    const auto& other = *it->second;
    // A play-state mismatch carries the main server's isPlaying as its last field.
    if (project->isPlaying() != other.isPlaying()) {
      found.push_back({fmt::format("'{}' {} on the main CG server, {} on the backup", *name,
                                   onOff(*project), onOff(other)),
                       Difference::Fix::State,
                       *name,
                       {},
                       {},
                       project->isPlaying()});
    }
    const auto items = project->publishedItems();
    std::unordered_set<std::string> fields;
    for (const auto& item : *items) {
      if (!item->isTextField()) continue;
      const std::string field = item->name().value_or("");
      // Only the first text field of each name is compared, as with projects.
      if (!fields.insert(field).second) continue;
      const auto otherItem = other.publishedItemWithName(field);
      if (!otherItem || !otherItem->isTextField()) {
        found.push_back(
            unmendable(fmt::format("'{} {}' is not published on the backup", *name, field)));
        continue;
      }
      // A missing value counts as empty, so no value on one side and "" on the other is not a
      // difference.
      const std::string text = item->currentValue().value_or("");
      const std::string otherText = otherItem->currentValue().value_or("");
      if (text != otherText) {
        found.push_back({fmt::format("'{} {}' \"{}\" on the main CG server, \"{}\" on the backup",
                                     *name, field, text, otherText),
                         Difference::Fix::Text, *name, field, text});
      }
    }
  }
  // Names published only on the backup are reported once each, in the backup's order.
  for (const auto& project : backupPublished) {
    const auto name = project->name();
    if (name && !mainNames.contains(*name)) {
      found.push_back(unmendable(fmt::format("'{}' is published only on the backup", *name)));
      mainNames.insert(*name);  // named once
    }
  }
  return found;
}

}  // namespace pairdecisions
