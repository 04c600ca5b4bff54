/*
 * Renders a command as a short text and decides from one server's records whether that server
 * needs it. ServerRecords::of reads what a project record says for the command's kind, and
 * serverNeeds weighs those records against the command's kind and send policy.
 */
#include "plugin/ServerCommand.h"

#include <fmt/format.h>

#include "model/CGProject.h"

std::string ServerCommand::describe() const {
  switch (kind) {
    case Kind::Start:
      return fmt::format("start '{}'", project);
    case Kind::Stop:
      return fmt::format("stop '{}'", project);
    case Kind::Text:
      return fmt::format("text '{} {}' \"{}\"", project, field, text);
    case Kind::DefaultStates:
      break;
  }
  return "default states";
}

ServerRecords ServerRecords::of(const CGProject* project, const ServerCommand& command) {
  ServerRecords records;
  // Set before the null check, so an unknown project reads as the empty text: a Text command whose
  // text is "" then counts as already in place.
  records.fieldText = std::string();
  if (project == nullptr) return records;
  records.projectKnown = true;
  if (command.kind == ServerCommand::Kind::Text) {
    const auto item = project->publishedItemWithName(command.field);
    records.fieldText = item ? item->currentValue() : std::string();
  } else {
    records.countsAsPlaying = project->countsAsPlaying();
    records.countsAsStopped = project->countsAsStopped();
  }
  return records;
}

bool serverNeeds(const ServerCommand& command, const ServerRecords& records) {
  using Kind = ServerCommand::Kind;
  // Default states go to every server, whatever its records say.
  if (command.kind == Kind::DefaultStates) return true;
  if (!records.projectKnown && command.skipsUnknownProject) return false;
  if (command.send == ServerCommand::Send::Always) return true;
  switch (command.kind) {
    case Kind::Start:
      // A start of a project the server counts as playing is not needed; an unknown project still
      // gets it unless skipsUnknownProject.
      return !records.projectKnown || !records.countsAsPlaying;
    case Kind::Stop:
      return !records.projectKnown || !records.countsAsStopped;
    case Kind::Text:
      return !(records.fieldText && *records.fieldText == command.text);
    case Kind::DefaultStates:
      break;
  }
  return true;
}
