#pragma once
// The command side of the CG server client: starts, pauses and stops projects, sets the text of
// published text fields, puts the published projects into their default states, and lists the
// names that become host attributes. Each failure becomes one line for the owner's technical
// log (problem, level 1, the user notified) and a false result; nothing changes locally, the
// new state comes back through the update sockets.
//
// Threads: any caller's thread (host threads writing attributes, the coming-next countdown on
// the global pool, the main thread for the default states); each request blocks that thread
// until the reply or the idle timeout. Lookups hold the project list lock for their scan
// only, and the requests run without it, except in resetValuesToDefaults (see there).
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/value.hpp>

#include "platform/Atomic.h"
#include "platform/Error.h"

class CGProject;
class ProjectList;
class RESTCGController_Delegate;
class RESTCommands;

class ProjectCommands {
 public:
  using IsConnected = std::function<bool()>;
  using DelegateSource = std::function<std::shared_ptr<RESTCGController_Delegate>()>;

  // All four are the controller's and outlive this object: the request layer (which also gives
  // the password), the project list, and how to read the connected flag and the delegate.
  ProjectCommands(const RESTCommands& rest, const ProjectList& projects, IsConnected isConnected,
                  DelegateSource delegate);

  bool startProject(const std::shared_ptr<CGProject>& project) const;  // "play", logged "start"
  bool pauseProject(const std::shared_ptr<CGProject>& project) const;
  bool stopProject(const std::shared_ptr<CGProject>& project) const;
  bool sendProjectRequest(const std::string& actionWord, const std::string& actionName,
                          const std::shared_ptr<CGProject>& project) const;
  // The same for the project of that name on this server (a failure line names it also when
  // this server does not know it).
  bool sendProjectRequestForName(const std::string& actionWord, const std::string& actionName,
                                 const std::string& projectName) const;
  // The same for a record in hand (none: "project not open on the CG Server"), which the
  // failure line names `projectName`.
  bool sendProjectRequest(const std::string& actionWord, const std::string& actionName,
                          const std::shared_ptr<CGProject>& project,
                          const std::string& projectName) const;
  bool sendRequest(const std::string& relativeURL,
                   std::optional<std::string>* errorString = nullptr) const;
  // The reply may be any JSON kind (a PUT accepts any); a reply that is not an object has no
  // "success" and is rendered whole.
  static std::optional<std::string> errorStringFromCGServerResponse(
      const std::optional<boost::json::value>& response, const std::optional<didi::Error>& error);

  // Put in each failure line right after the project's name; none by default.
  void setFailureLineQualifier(std::string qualifier) { qualifier_.store(std::move(qualifier)); }

  // setValue:textFieldName:projectName:
  bool setValue(const std::string& value, const std::string& textFieldName,
                const std::string& projectName) const;
  // The same for a project record in hand (none: "project not open on the CG Server").
  bool setValue(const std::string& value, const std::string& textFieldName,
                const std::shared_ptr<CGProject>& project) const;
  // The same, the failure line naming the project `projectName`.
  bool setValue(const std::string& value, const std::string& textFieldName,
                const std::shared_ptr<CGProject>& project, const std::string& projectName) const;
  // setValue:forTextFieldWithName: ("Project Item")
  bool setValueForTextFieldWithName(const std::string& value, const std::string& name) const;
  // "" when the name does not split in two or the field is unknown; none when the field's
  // current text is absent.
  std::optional<std::string> valueForTextFieldAttributeWithName(const std::string& name) const;

  // Starts (default true) or stops (false) each published project that the delegate gives a
  // default state for. Holds the project list lock for the whole pass, its requests and
  // delegate calls included, so that the list cannot change under it (a server that does not
  // answer costs the idle timeout per project, and list changes wait meanwhile). Deadlock-free
  // on the main thread because no holder of the lock ever waits for the main thread: a list
  // change tells the delegate, whose rebuild may wait for it, only after releasing the lock.
  // `leaveAlone`, when given, names projects the pass skips (their state is decided elsewhere).
  void resetValuesToDefaults(
      const std::function<bool(const std::string& name)>& leaveAlone = {}) const;
  std::vector<std::string> availableAndPublishedProjectNames() const;
  std::vector<std::string> availableTextFieldNamesInPublishedProjects() const;

 private:
  void logFailure(const std::string& line) const;

  const RESTCommands& rest_;
  const ProjectList& projects_;
  IsConnected isConnected_;
  DelegateSource delegate_;
  didi::Atomic<std::string> qualifier_;
};
