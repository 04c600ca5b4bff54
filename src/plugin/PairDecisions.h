#pragma once
// The decisions of a main and backup CG server pair, as pure functions of what each server's
// connection and records say: which server feeds the attribute table (and the line that says
// so), and what differs between the two servers (and what would bring the backup into step).
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CGProject;

namespace pairdecisions {

inline constexpr std::size_t kMain = 0;
inline constexpr std::size_t kBackup = 1;

inline constexpr const char* kFollowsBackupLine =
    "CG3Plugin: main CG server lost, the table follows the backup CG server";
inline constexpr const char* kFollowsMainLine =
    "CG3Plugin: main CG server back, the table follows the main CG server";

// One server's connection as the decision sees it.
struct ServerState {
  bool exists = false;      // the settings name it (the main server always exists)
  bool connected = false;   // its general update socket is open
  bool listLoaded = false;  // the project list of its current connection is loaded
  // Its connection was lost, or an attempt failed, since communication was last (re)started:
  // a server that is only still making its first connection has not failed.
  bool failed = false;
};

struct TableSource {
  std::size_t follow = kMain;
  // The level-2 line for a change of source; none when the source stays.
  std::optional<std::string> line;
};

// The main server feeds the table while it is up (connected with its list loaded), and while it
// is still making its first connection (the backup often answers first). The backup takes over
// once the main server has failed and the backup is connected, and keeps the table while the
// main server is not up again, also when the backup fails too (the main server's records are
// then no newer than the backup's, and no line may say that the main server is back).
TableSource tableSource(std::size_t current, const ServerState& main, const ServerState& backup);

// One difference of the pair, and what would bring the backup into step (none for a project
// or field that only one server publishes: no command of the plug-in's can publish it).
struct Difference {
  enum class Fix { None, State, Text };
  std::string text;
  Fix fix = Fix::None;
  std::string project;
  std::string field;
  std::string value;  // the main server's text
  bool on = false;    // the main server's state
};

// The published projects in which the backup differs from the main server: names, On/Off, the
// texts of the published text fields (the first project or field of a name, as the table).
using Projects = std::vector<std::shared_ptr<CGProject>>;
std::vector<Difference> differences(const Projects& mainPublished, const Projects& backupPublished);

}  // namespace pairdecisions
