#pragma once
// Where a controller's commands are repeated: a second CG server fed the same commands (a main
// and a backup server showing the same graphics). The controller tells its mirror of each
// command just before it sends its own request, so that both go out at the same moment. By
// names: the other server's records have IDs of their own. A mirror only queues work (in the
// order it is told) and never waits: the caller is a host thread.
#include <string>

class CommandMirror {
 public:
  enum class ProjectAction { Start, Pause, Stop };

  virtual ~CommandMirror() = default;
  virtual void projectCommand(ProjectAction action, const std::string& projectName) = 0;
  virtual void textCommand(const std::string& text, const std::string& fieldName,
                           const std::string& projectName) = 0;
  // Every published project into the default state the owner gives for it.
  virtual void resetValuesToDefaults() = 0;
};
