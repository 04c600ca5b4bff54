#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CGProject;

// What the CG server client tells its owner (the plug-in). The connection reports come on the
// main thread; cgProjectsDidChange and shouldTrackUpdatesByProject on the thread that changed
// the project list; the rest on the caller's thread.
class RESTCGController_Delegate {
 public:
  virtual ~RESTCGController_Delegate() = default;

  virtual bool shouldTrackUpdatesByProject() = 0;
  virtual void cgDidConnect() = 0;
  virtual void cgDidDisconnect() = 0;
  virtual void cgDidNotConnect() = 0;
  virtual void cgProjectsDidChange() = 0;
  virtual std::optional<bool> defaultStateForProjectWithName(const std::string& name) = 0;
  virtual void writeStringToTechnicalLog(const std::string& line, bool isProblem,
                                         std::int32_t logLevel, bool notifyUser) = 0;

  // On the thread of the update event: a project started playing, or stopped playing (any
  // status other than "Playing"); a published text field of a published project got a new
  // text (the project's published text fields being the same ones as before); published text
  // fields of the named project appeared or went. They let the owner show the server's state at
  // once, without waiting for a list change.
  virtual void cgProjectDidStart(const std::shared_ptr<CGProject>&) {}
  virtual void cgProjectDidStop(const std::shared_ptr<CGProject>&) {}
  virtual void cgTextOfFieldDidChange(const std::shared_ptr<CGProject>&,
                                      const std::string& /*fieldName*/) {}
  virtual void cgTextFieldsDidChangeForProjectWithName(const std::string&) {}
  // Declared by the protocol; the controller never calls it.
  virtual std::vector<std::shared_ptr<CGProject>> availableProjects() { return {}; }
};
