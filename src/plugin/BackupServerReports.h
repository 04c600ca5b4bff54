#pragma once
// The backup server controller's delegate: its reports, named as the backup's, to the pair
// (which server feeds the table, the default states, the comparison) and to the plug-in (the
// table, while it follows the backup, and the page). The main controller reports to the plug-in
// itself, whose delegate it is.
//
// Threads: as a controller's delegate (connection reports on the main thread, the rest on the
// threads of the changes).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "client/RESTCGController_Delegate.h"

class ServerPair;
class ServerPair_Owner;

class BackupServerReports final : public RESTCGController_Delegate {
 public:
  BackupServerReports(std::weak_ptr<ServerPair> pair, std::weak_ptr<ServerPair_Owner> owner);

  bool shouldTrackUpdatesByProject() override { return true; }
  void cgDidConnect() override;
  void cgDidDisconnect() override;
  void cgDidNotConnect() override;
  void cgProjectsDidChange() override;
  std::optional<bool> defaultStateForProjectWithName(const std::string& name) override;
  void writeStringToTechnicalLog(const std::string& line, bool isProblem, std::int32_t logLevel,
                                 bool notifyUser) override;
  void cgProjectDidStart(const std::shared_ptr<CGProject>& project) override;
  void cgProjectDidStop(const std::shared_ptr<CGProject>& project) override;
  void cgTextOfFieldDidChange(const std::shared_ptr<CGProject>& project,
                              const std::string& fieldName) override;
  void cgTextFieldsDidChangeForProjectWithName(const std::string& name) override;

 private:
  void log(const std::string& line);
  // A connection report: the pair updates what it knows of the backup, then which server feeds
  // the table; the plug-in then shows the backup's new status.
  void connectionChanged(void (ServerPair::*report)(std::size_t));
  void noteChange();

  const std::weak_ptr<ServerPair> pair_;
  const std::weak_ptr<ServerPair_Owner> owner_;
};
