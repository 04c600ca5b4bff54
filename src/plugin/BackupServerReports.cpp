/*
 * Forwards the backup controller's reports to two weakly held listeners. Connection changes go
 * first to the pair, which records them under its backup index and then reselects the table's
 * source, and then to the plug-in. Project, state and text changes go to the plug-in, then ask the
 * pair to compare the servers again. A listener that is gone only skips its own part.
 */
#include "plugin/BackupServerReports.h"

#include <utility>

#include "host/VerantoDidiPluginProtocol_Delegate.h"
#include "plugin/ServerPair.h"

BackupServerReports::BackupServerReports(std::weak_ptr<ServerPair> pair,
                                         std::weak_ptr<ServerPair_Owner> owner)
    : pair_(std::move(pair)), owner_(std::move(owner)) {}

// The member pointer picks which of the pair's connection reports runs; each takes a server index,
// here always the backup's. The owner is told even when the pair is already gone.
void BackupServerReports::connectionChanged(void (ServerPair::*report)(std::size_t)) {
  if (auto pair = pair_.lock()) {
    ((*pair).*report)(ServerPair::kBackup);
    pair->updateTableSource();
  }
  if (auto owner = owner_.lock()) owner->backupConnectionDidChange();
}

void BackupServerReports::cgDidConnect() {
  log("CG3Plugin: successfully connected to the backup CG server");
  connectionChanged(&ServerPair::serverDidConnect);
}

void BackupServerReports::cgDidDisconnect() {
  log("CG3Plugin: lost connection to the backup CG server");
  connectionChanged(&ServerPair::serverDidLoseConnection);
}

void BackupServerReports::cgDidNotConnect() {
  log("CG3Plugin: failed to connect to the backup CG server");
  connectionChanged(&ServerPair::serverDidNotConnect);
}

void BackupServerReports::cgProjectsDidChange() {
  if (auto owner = owner_.lock()) owner->backupProjectsDidChange();
  noteChange();
}

// With no owner left there is no default state, so nullopt.
std::optional<bool> BackupServerReports::defaultStateForProjectWithName(const std::string& name) {
  auto owner = owner_.lock();
  return owner ? owner->defaultStateForProjectWithName(name) : std::nullopt;
}

void BackupServerReports::writeStringToTechnicalLog(const std::string& line, bool isProblem,
                                                    std::int32_t logLevel, bool notifyUser) {
  if (auto owner = owner_.lock()) {
    owner->writeStringToTechnicalLog(line, isProblem, logLevel, notifyUser);
  }
}

void BackupServerReports::cgProjectDidStart(const std::shared_ptr<CGProject>& project) {
  if (auto owner = owner_.lock()) owner->backupProjectStateDidChange(project);
  noteChange();
}

void BackupServerReports::cgProjectDidStop(const std::shared_ptr<CGProject>& project) {
  if (auto owner = owner_.lock()) owner->backupProjectStateDidChange(project);
  noteChange();
}

void BackupServerReports::cgTextOfFieldDidChange(const std::shared_ptr<CGProject>& project,
                                                 const std::string& fieldName) {
  if (auto owner = owner_.lock()) owner->backupTextOfFieldDidChange(project, fieldName);
  noteChange();
}

// The project's name is unused: the plug-in is told the whole project list changed.
void BackupServerReports::cgTextFieldsDidChangeForProjectWithName(const std::string&) {
  if (auto owner = owner_.lock()) owner->backupProjectsDidChange();
  noteChange();
}

// Connection lines go through the owner as non-problems at the connection level, without notifying
// the user; they are dropped once the owner is gone.
void BackupServerReports::log(const std::string& line) {
  writeStringToTechnicalLog(line, false, didi::technicalLog::kConnection, false);
}

// Asks the pair to compare the servers again; does nothing once the pair is gone.
void BackupServerReports::noteChange() {
  if (auto pair = pair_.lock()) pair->noteChange();
}
