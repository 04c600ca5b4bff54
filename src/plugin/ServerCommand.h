#pragma once
// A command for the CG servers the plug-in feeds (a host's write, a countdown's step, the
// default states), by names: each server carries it out on its own records, with its own unique
// IDs, and only where its own records say that it needs the request. Two servers that hold the
// same show under different unique IDs, or that drifted apart, each get what they need.
#include <cstdint>
#include <optional>
#include <string>

class CGProject;

struct ServerCommand {
  enum class Kind : std::uint8_t { Start, Stop, Text, DefaultStates };
  // Needed: only where the server's records say it is not done already. Always: whatever they
  // say (the countdown's texts, and the stops that take back a tick's starts).
  enum class Send : std::uint8_t { Needed, Always };

  Kind kind = Kind::Start;
  std::string project;
  std::string field;  // a text's
  std::string text;   // a text's
  Send send = Send::Needed;
  // A project the server does not know: a host's write still goes out (and fails with a line
  // that names the project), the countdown leaves a project it does not find alone.
  bool skipsUnknownProject = false;

  static ServerCommand start(std::string project) {
    return {Kind::Start, std::move(project), {}, {}};
  }
  static ServerCommand stop(std::string project) {
    return {Kind::Stop, std::move(project), {}, {}};
  }
  static ServerCommand setText(std::string project, std::string field, std::string text) {
    return {Kind::Text, std::move(project), std::move(field), std::move(text)};
  }
  static ServerCommand defaultStates() { return {Kind::DefaultStates, {}, {}, {}}; }
  ServerCommand always() && {
    send = Send::Always;
    return std::move(*this);
  }
  ServerCommand skippingUnknownProject() && {
    skipsUnknownProject = true;
    return std::move(*this);
  }
  // "start 'Weather'", "text 'Weather Temperature' \"18 °C\"", "default states": for lines.
  std::string describe() const;
};

// What one server's records hold for a command.
struct ServerRecords {
  bool projectKnown = false;
  // The project's state as a decision sees it: a start or stop the server took and has not
  // reported yet counts (CGProject::countsAsPlaying).
  bool countsAsPlaying = false;
  bool countsAsStopped = false;
  // The field's text: "" for a project or field the server does not know, none for a field
  // whose text is absent (which equals no text the host writes).
  std::optional<std::string> fieldText;

  // The records of `project` (none: a project the server does not know) for `command`.
  static ServerRecords of(const CGProject* project, const ServerCommand& command);
};

// Whether a server whose records are `records` gets the request of `command`: a start for a
// project that does not count as playing, a stop for one that does not count as stopped (any
// other state gets a stop), a text its field does not show, the default states always.
bool serverNeeds(const ServerCommand& command, const ServerRecords& records);
