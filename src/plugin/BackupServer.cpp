#include "plugin/BackupServer.h"

#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "host/VerantoDidiPluginProtocol_Delegate.h"
#include "model/CGProject.h"
#include "model/CGProjectItem.h"
#include "platform/GlobalQueue.h"
#include "platform/MainThread.h"
#include "platform/TimerScheduler.h"

namespace {

constexpr auto kSettleTime = std::chrono::seconds(1);

const char* onOff(const CGProject& project) {
  return project.isPlaying() ? "On" : "Off";
}

// One difference of the pair, and what would bring the backup into step (none for a project or
// field the backup does not publish: no command of the plug-in's can publish it).
struct Difference {
  enum class Fix { None, State, Text };
  std::string text;
  Fix fix = Fix::None;
  std::string project;
  std::string field;
  std::string value;  // the main server's text
  bool on = false;    // the main server's state
};

// A difference no command of the plug-in's can mend.
Difference unmendable(std::string text) {
  Difference difference;
  difference.text = std::move(text);
  return difference;
}

std::vector<Difference> compareServers(const RESTCGController& main,
                                       const RESTCGController& backup) {
  std::vector<Difference> found;
  const auto backupPublished = backup.publishedProjects();
  std::unordered_map<std::string, std::shared_ptr<CGProject>> backupByName;
  for (const auto& project : backupPublished) {
    if (auto name = project->name()) backupByName.try_emplace(std::move(*name), project);
  }
  std::unordered_set<std::string> mainNames;
  for (const auto& project : main.publishedProjects()) {
    const auto name = project->name();
    if (!name || !mainNames.insert(*name).second) continue;  // the first of a name, as the table
    const auto it = backupByName.find(*name);
    if (it == backupByName.end()) {
      found.push_back(unmendable(fmt::format("'{}' is not published on the backup", *name)));
      continue;
    }
    const auto& other = *it->second;
    if (project->isPlaying() != other.isPlaying()) {
      found.push_back({fmt::format("'{}' {} on the main CG server, {} on the backup", *name,
                                   onOff(*project), onOff(other)),
                       Difference::Fix::State,
                       *name,
                       {},
                       {},
                       project->isPlaying()});
    }
    const auto items = project->publishedItems();
    std::unordered_set<std::string> fields;
    for (const auto& item : *items) {
      if (!item->isTextField()) continue;
      const std::string field = item->name().value_or("");
      if (!fields.insert(field).second) continue;
      const auto otherItem = other.publishedItemWithName(field);
      if (!otherItem || !otherItem->isTextField()) {
        found.push_back(
            unmendable(fmt::format("'{} {}' is not published on the backup", *name, field)));
        continue;
      }
      const std::string text = item->currentValue().value_or("");
      const std::string otherText = otherItem->currentValue().value_or("");
      if (text != otherText) {
        found.push_back({fmt::format("'{} {}' \"{}\" on the main CG server, \"{}\" on the backup",
                                     *name, field, text, otherText),
                         Difference::Fix::Text, *name, field, text});
      }
    }
  }
  for (const auto& project : backupPublished) {
    const auto name = project->name();
    if (name && !mainNames.contains(*name)) {
      found.push_back(unmendable(fmt::format("'{}' is published only on the backup", *name)));
      mainNames.insert(*name);  // named once
    }
  }
  return found;
}

}  // namespace

struct BackupServer::CreateTag {};

BackupServer::BackupServer(const CreateTag&, std::weak_ptr<BackupServer_Owner> owner,
                           std::shared_ptr<RESTCGController> main,
                           std::shared_ptr<RESTCGController> backup)
    : owner_(std::move(owner)),
      main_(std::move(main)),
      backup_(std::move(backup)),
      // Each command sent to either server is relayed to the other: the pair is compared again
      // once it is through.
      toBackup_(std::make_shared<CommandRelay>(backup_, "cg3-to-backup", afterCommand())),
      toMain_(std::make_shared<CommandRelay>(main_, "cg3-to-main", afterCommand())) {}

// Made in the constructor, where weak_from_this() is still empty: the relays find this object
// through a weak reference set by create() (they may outlive it).
std::function<void()> BackupServer::afterCommand() {
  return [self = self_] {
    if (auto server = self->lock()) server->noteChange();
  };
}

std::shared_ptr<BackupServer> BackupServer::create(std::weak_ptr<BackupServer_Owner> owner,
                                                   std::shared_ptr<RESTCGController> main,
                                                   std::shared_ptr<RESTCGController> backup) {
  auto server = std::make_shared<BackupServer>(CreateTag{}, std::move(owner), std::move(main),
                                               std::move(backup));
  *server->self_ = server;
  server->backup_->setFailureLineQualifier(kFailureQualifier);
  server->backup_->setDelegate(server->weak_from_this());
  server->main_->setCommandMirror(server->toBackup_);
  server->backup_->setCommandMirror(server->toMain_);
  // When the table goes over to the other server, the commands relayed to it before still go
  // first: a write of the host's never overtakes an older one on its way there (bounded by the
  // request timeout, as a request of its own would be). Not on the main thread: a relayed
  // command may itself wait for the main thread (a report that rebuilds the table tells the
  // host there), so the main thread never waits for one (its commands are the reset after a
  // connection, which no relayed write races in practice).
  const auto gate = [](const std::shared_ptr<CommandRelay>& relay,
                       const std::shared_ptr<RESTCGController>& target) {
    return [inFlight = relay->commandsGoingOut(), target = std::weak_ptr(target)] {
      if (didi::isMainThread()) return;
      const auto controller = target.lock();
      if (!controller || inFlight->count() == 0) return;
      inFlight->waitUntilNone(
          std::chrono::steady_clock::now() +
          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
              std::chrono::duration<double>(controller->requestTimeoutSeconds())));
    };
  };
  server->main_->setCommandGate(gate(server->toMain_, server->main_));
  server->backup_->setCommandGate(gate(server->toBackup_, server->backup_));
  std::weak_ptr<BackupServer> weak = server;
  server->settle_ = std::make_unique<didi::Debouncer>(
      didi::TimerScheduler::system(),
      [](std::function<void()> task) { didi::dispatchGlobal(std::move(task)); }, kSettleTime,
      [weak] {
        if (auto self = weak.lock()) self->compare();
      });
  return server;
}

BackupServer::~BackupServer() {
  settle_->shutdown();
  main_->setCommandMirror({});
  main_->setCommandGate({});
  backup_->setCommandMirror({});
  backup_->setCommandGate({});
  backup_->setDelegate({});
}

// ---- the comparison
// ------------------------------------------------------------------------------

std::vector<std::string> BackupServer::differences(const RESTCGController& main,
                                                   const RESTCGController& backup) {
  std::vector<std::string> texts;
  for (auto& difference : compareServers(main, backup)) texts.push_back(std::move(difference.text));
  return texts;
}

std::vector<std::string> BackupServer::lastDifferences() const {
  std::lock_guard lock(stepMutex_);
  return differences_;
}

void BackupServer::noteChange() {
  settle_->note();
}

void BackupServer::compare() {
  // Only a pair that is up and loaded can be in or out of step; until then the last finding
  // stands.
  if (!pairIsUp()) return;
  auto found = differences(*main_, *backup_);
  std::optional<std::string> line;
  bool changed = false;
  {
    std::lock_guard lock(stepMutex_);
    changed = found != differences_;
    if (!found.empty() && !outOfStep_) {
      std::string named;
      for (std::size_t i = 0; i < found.size() && i < kDifferencesInLine; ++i) {
        named += (i > 0 ? "; " : "") + found[i];
      }
      if (found.size() > kDifferencesInLine) {
        named += fmt::format(" (and {} more)", found.size() - kDifferencesInLine);
      }
      line = kOutOfStepLine + named;
      outOfStep_ = true;
    } else if (found.empty() && outOfStep_) {
      line = kBackInStepLine;
      outOfStep_ = false;
    }
    differences_ = std::move(found);
  }
  if (line) log(*line);
  if (changed) {
    if (auto owner = this->owner()) owner->backupStepDidChange();
  }
}

bool BackupServer::pairIsUp() const {
  return main_->isConnected() && backup_->isConnected() && main_->isProjectListReloaded() &&
         backup_->isProjectListReloaded();
}

std::size_t BackupServer::bringIntoStep() {
  // A main server that is down (or still loading) has no state to copy: its records are
  // those of before its failure, and the backup, which may be on air now, would be sent back
  // to them.
  if (!pairIsUp()) return 0;
  std::size_t sent = 0;
  for (const auto& difference : compareServers(*main_, *backup_)) {
    switch (difference.fix) {
      case Difference::Fix::State:
        toBackup_->projectCommand(difference.on ? CommandMirror::ProjectAction::Start
                                                : CommandMirror::ProjectAction::Stop,
                                  difference.project);
        ++sent;
        break;
      case Difference::Fix::Text:
        toBackup_->textCommand(difference.value, difference.field, difference.project);
        ++sent;
        break;
      case Difference::Fix::None:
        break;
    }
  }
  return sent;
}

void BackupServer::log(const std::string& line) {
  writeStringToTechnicalLog(line, false, didi::technicalLog::kConnection, false);
}

// ---- the backup controller's delegate
// --------------------------------------------------------------

void BackupServer::cgDidConnect() {
  log("CG3Plugin: successfully connected to the backup CG server");
  if (auto owner = this->owner()) owner->backupConnectionDidChange();
  noteChange();
}

void BackupServer::cgDidDisconnect() {
  log("CG3Plugin: lost connection to the backup CG server");
  if (auto owner = this->owner()) owner->backupConnectionDidChange();
}

void BackupServer::cgDidNotConnect() {
  log("CG3Plugin: failed to connect to the backup CG server");
  if (auto owner = this->owner()) owner->backupConnectionDidChange();
}

void BackupServer::cgProjectsDidChange() {
  if (auto owner = this->owner()) owner->backupProjectsDidChange();
  noteChange();
}

std::optional<bool> BackupServer::defaultStateForProjectWithName(const std::string& name) {
  auto owner = this->owner();
  return owner ? owner->defaultStateForProjectWithName(name) : std::nullopt;
}

void BackupServer::writeStringToTechnicalLog(const std::string& line, bool isProblem,
                                             std::int32_t logLevel, bool notifyUser) {
  if (auto owner = this->owner()) {
    owner->writeStringToTechnicalLog(line, isProblem, logLevel, notifyUser);
  }
}

void BackupServer::cgProjectDidStart(const std::shared_ptr<CGProject>& project) {
  if (auto owner = this->owner()) owner->backupProjectStateDidChange(project);
  noteChange();
}

void BackupServer::cgProjectDidStop(const std::shared_ptr<CGProject>& project) {
  if (auto owner = this->owner()) owner->backupProjectStateDidChange(project);
  noteChange();
}

void BackupServer::cgTextOfFieldDidChange(const std::shared_ptr<CGProject>& project,
                                          const std::string& fieldName) {
  if (auto owner = this->owner()) owner->backupTextOfFieldDidChange(project, fieldName);
  noteChange();
}

void BackupServer::cgTextFieldsDidChangeForProjectWithName(const std::string&) {
  if (auto owner = this->owner()) owner->backupProjectsDidChange();
  noteChange();
}
