#pragma once
// The state the host wants on air: for each project the last start or stop it was sent, for
// each text field the last text, in the order they were written (the host's writes, the
// countdown's steps and stops, the default states the host reset to). A CG server that comes
// back after an unplanned loss is brought back to it: only what differs from its own records is
// sent, in that order (planRestore). Kept in memory only, since the host's last start.
//
// Threads: any (one mutex).
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "plugin/ServerCommand.h"

class CGProject;

class WantedState {
 public:
  // Notes a start, stop or text; other commands are not states.
  void note(const ServerCommand& command);
  void clear();
  // The last command per project and per field, in the order they were noted.
  std::vector<ServerCommand> inOrder() const;
  // A start or stop of this project has been noted.
  bool hasProject(const std::string& name) const;
  bool empty() const;

 private:
  mutable std::mutex mutex_;
  std::uint64_t next_ = 0;                                          // mutex_
  std::map<std::string, std::pair<std::uint64_t, bool>> projects_;  // mutex_; name -> on
  std::map<std::pair<std::string, std::string>,                     //
           std::pair<std::uint64_t, std::string>>
      texts_;  // mutex_; -> text
};

// What a server that came back needs to reach the wanted state.
struct RestorePlan {
  std::vector<ServerCommand> send;  // in the order written
  // "'Project'" or "'Project Field'" for what the server no longer publishes.
  std::vector<std::string> skipped;
};

// `published(name)`: the server's own record of a project it publishes, or null.
RestorePlan planRestore(const std::vector<ServerCommand>& wanted,
                        const std::function<const CGProject*(const std::string&)>& published);

// The line that says what the restore did, for a server named `server` ("CG server", "backup
// CG server"): the first kNamedInLine commands sent and skipped by name, then how many more.
inline constexpr std::size_t kNamedInLine = 10;
std::string restoreLine(const RestorePlan& plan, const std::string& server);
