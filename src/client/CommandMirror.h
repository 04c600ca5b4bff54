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
  // A command the controller did not need to send (its project already plays or is stopped,
  // its field already shows the text): the other server gets it where its own records say it
  // needs it, so that a server that missed earlier commands catches up with the host's writes.
  virtual void projectCommandIfNeeded(ProjectAction action, const std::string& projectName) = 0;
  virtual void textCommandIfNeeded(const std::string& text, const std::string& fieldName,
                                   const std::string& projectName) = 0;
};
