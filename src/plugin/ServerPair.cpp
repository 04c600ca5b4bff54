#include "plugin/ServerPair.h"

#include "plugin/BackupServerReports.h"

#include <chrono>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "client/RESTCGController.h"
#include "host/VerantoDidiPluginProtocol_Delegate.h"
#include "model/CGProject.h"
#include "platform/GlobalQueue.h"
#include "platform/MainThread.h"
#include "platform/SerialQueue.h"

namespace {

// Changes on either server settle this long before the pair is compared.
constexpr auto kSettleTime = std::chrono::seconds(1);
// A command for the server that does not feed the table goes out once the other server has
// answered it, or after this at most (see send).
constexpr auto kHoldBack = std::chrono::milliseconds(50);

}  // namespace

// One server of the pair: its controller, the queue on which it gets the commands that are not
// sent on a caller's thread, and what the pair knows of its connection.
struct ServerPair::Server {
  Server(std::size_t i, std::shared_ptr<RESTCGController> c)
      : index(i),
        controller(std::move(c)),
        queue("com.veranto.didi.cg3.ServerPair", i == kMain ? "cg3-to-main" : "cg3-to-backup") {}

  const std::size_t index;
  const std::shared_ptr<RESTCGController> controller;
  didi::SerialQueue queue;
  // Commands sent to this server and not through yet, on its queue or on a caller's thread:
  // its closing lets them out first, and the comparison waits for them.
  const std::shared_ptr<didi::WorkInFlight> commands = std::make_shared<didi::WorkInFlight>();
  // Of those, the ones on its queue: a command that finds any goes behind them.
  std::atomic<int> queued{0};
  // Its connection was lost, or an attempt failed, since communication was last started.
  std::atomic<bool> failed{false};
  // The plug-in closed its connection (the host's stop, a connection test, new settings): the
  // report of that loss, which comes later on the main thread, is no failure. Until the next
  // connection.
  std::atomic<bool> closedOnPurpose{false};
  // A reset into the default states (or a restore) that its connection asked for before its
  // list was loaded.
  std::atomic<bool> resetPending{false};
  // Its connection was lost without the plug-in closing it (the server restarted, the network
  // failed) while restores were wanted: the next connection brings it back to the wanted state.
  std::atomic<bool> restorePending{false};
  didi::Observation listReloaded;
  // The backup's controller reports to this (the main controller reports to the owner).
  std::shared_ptr<RESTCGController_Delegate> reports;
};

namespace {

// Runs `command` on `server` on this thread, as the server's own records decide: by name, with
// its unique IDs. True when a request went out. The pair (for the owner's view of a written
// text) may be gone: a command sent before still goes out.
bool execute(ServerPair::Server& server, const ServerCommand& command,
             const std::shared_ptr<ServerPair_Owner>& owner) {
  auto& controller = *server.controller;
  if (command.kind == ServerCommand::Kind::DefaultStates) {
    controller.resetValuesToDefaults();
    return true;
  }
  const auto project = controller.projectWithName(command.project);
  if (!serverNeeds(command, ServerRecords::of(project.get(), command))) return false;
  const auto& commands = controller.commands();
  switch (command.kind) {
    case ServerCommand::Kind::Start:
      (void)commands.sendProjectRequest("play", "start", project, command.project);
      break;
    case ServerCommand::Kind::Stop:
      (void)commands.sendProjectRequest("stop", "stop", project, command.project);
      break;
    case ServerCommand::Kind::Text:
      (void)commands.setValue(command.text, command.field, project, command.project);
      if (project && owner) owner->textWritten(project, command.field);
      break;
    case ServerCommand::Kind::DefaultStates:
      break;
  }
  return true;
}

}  // namespace

struct ServerPair::CreateTag {};

ServerPair::ServerPair(const CreateTag&, std::weak_ptr<ServerPair_Owner> owner,
                       Dependencies dependencies)
    : owner_(std::move(owner)), dependencies_(std::move(dependencies)) {}

std::shared_ptr<ServerPair> ServerPair::create(std::weak_ptr<ServerPair_Owner> owner,
                                               Dependencies dependencies) {
  auto pair = std::make_shared<ServerPair>(CreateTag{}, std::move(owner), std::move(dependencies));
  pair->main_ = pair->makeServer(kMain);
  std::weak_ptr<ServerPair> weak = pair;
  pair->settle_ = std::make_unique<didi::Debouncer>(
      pair->timers(), [](std::function<void()> task) { didi::dispatchGlobal(std::move(task)); },
      kSettleTime,
      [weak] {
        if (auto self = weak.lock()) self->compare();
      });
  return pair;
}

std::shared_ptr<ServerPair::Server> ServerPair::makeServer(std::size_t index) {
  auto server = std::make_shared<Server>(
      index, RESTCGController::create(dependencies_.webSockets, dependencies_.http));
  if (index == kBackup) {
    server->controller->setFailureLineQualifier(kFailureQualifier);
    server->reports = std::make_shared<BackupServerReports>(weak_from_this(), owner_);
    server->controller->setDelegate(server->reports);
  }
  // Told on the reloading thread, which may hold the project list lock: only hops to the main
  // thread.
  server->listReloaded =
      server->controller->addObserver(RESTCGController::Key::projectListReloaded,
                                      [weak = weak_from_this(), index](const didi::Change&) {
                                        didi::asyncMain([weak, index] {
                                          if (auto self = weak.lock()) self->listReloaded(index);
                                        });
                                      });
  return server;
}

ServerPair::~ServerPair() {
  if (settle_) settle_->shutdown();
  // The main controller's closing is its owner's (the plug-in tears it down with the pair's
  // last reference); the backup is closed here once the commands sent to it are through.
  main_->listReloaded.reset();
  if (auto backup = backup_.exchange(nullptr)) {
    backup->listReloaded.reset();
    closeServer(backup, nullptr);
  }
}

std::shared_ptr<ServerPair::Server> ServerPair::server(std::size_t index) const {
  return index == kMain ? main_ : backup_.load();
}

const std::shared_ptr<RESTCGController>& ServerPair::mainController() const {
  return main_->controller;
}

std::shared_ptr<RESTCGController> ServerPair::backupController() const {
  const auto backup = backup_.load();
  return backup ? backup->controller : nullptr;
}

std::shared_ptr<RESTCGController> ServerPair::tableController() const {
  if (follow_.load() == kBackup) {
    if (auto backup = backup_.load()) return backup->controller;
  }
  return main_->controller;
}

// ---- settings
// ------------------------------------------------------------------------------------

void ServerPair::setBackup(std::optional<Endpoint> endpoint) {
  if (!endpoint) {
    if (auto gone = backup_.exchange(nullptr)) {
      gone->listReloaded.reset();
      closeServer(gone, nullptr);
      didi::asyncMain([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->updateTableSource();
      });
    }
    return;
  }
  auto backup = backup_.load();
  if (!backup) {
    backup = makeServer(kBackup);
    backup_.store(backup);
  }
  backup->controller->setHostName(endpoint->hostName);
  backup->controller->setPortNumber(endpoint->portNumber);
  backup->controller->setPassword(endpoint->password);
}

// ---- communication
// -------------------------------------------------------------------------------

void ServerPair::connect(ConnectionAttemptHandler onMainOutcome) {
  for (const auto& server : {main_, backup_.load()}) {
    if (!server) continue;
    server->failed = false;
    // The host's start: the connection gets the default states alone, never a restore.
    server->restorePending = false;
    server->controller->connect(server == main_ ? std::move(onMainOutcome)
                                                : ConnectionAttemptHandler{});
    server->controller->updateAuthenticationStatus();
  }
}

void ServerPair::closeServer(const std::shared_ptr<Server>& server,
                             std::shared_ptr<const didi::WorkInFlight> alsoWaitFor) {
  server->closedOnPurpose = true;
  server->failed = false;
  server->resetPending = false;
  server->restorePending = false;
  // The closing holds the server (its queue and its controller) until what was sent to it is
  // through, bounded by the request timeout.
  server->controller->disconnect(
      [server, alsoWaitFor = std::move(alsoWaitFor)](didi::WorkInFlight::Deadline deadline) {
        if (alsoWaitFor) alsoWaitFor->waitUntilNone(deadline);
        server->commands->waitUntilNone(deadline);
      });
}

void ServerPair::disconnect(std::shared_ptr<const didi::WorkInFlight> alsoWaitFor) {
  closeServer(main_, alsoWaitFor);
  if (auto backup = backup_.load()) closeServer(backup, alsoWaitFor);
}

void ServerPair::disconnectServer(std::size_t index) {
  if (const auto server = this->server(index)) closeServer(server, nullptr);
}

void ServerPair::reconnect(std::size_t index, ConnectionAttemptHandler onOutcome) {
  const auto server = this->server(index);
  if (!server) {
    if (onOutcome) onOutcome(ConnectionAttemptOutcome::NoAddress);
    return;
  }
  server->closedOnPurpose = true;
  server->failed = false;
  server->resetPending = false;
  server->restorePending = false;
  server->controller->disconnect();
  server->controller->connect(std::move(onOutcome));
  server->controller->updateAuthenticationStatus();
}

// ---- commands
// ------------------------------------------------------------------------------------

bool ServerPair::send(const ServerCommand& command) {
  if (restoreAfterRestart_) noteWanted(command);
  const auto backup = backup_.load();
  const bool followsBackup = backup && follow_.load() == kBackup;
  const auto& table = followsBackup ? backup : main_;
  const auto other = followsBackup ? main_ : backup;
  // The other server's command goes on its queue once the request below has been answered: the
  // two requests do not compete for the processor while the caller waits, and the other
  // server's thread is not woken before. A server that does not answer holds the other back a
  // short while at most: a timer queues the command then. Whichever queues it does so under the
  // hand-off's lock, so the caller's next command cannot reach that queue first.
  struct HandOff {
    std::mutex mutex;
    bool queued = false;  // mutex
  };
  std::shared_ptr<HandOff> handOff;
  std::uint64_t timer = 0;
  if (other) {
    handOff = std::make_shared<HandOff>();
    timer = timers().scheduleAt(timers().now() + kHoldBack,
                                [weak = weak_from_this(), other, command, handOff] {
                                  std::lock_guard lock(handOff->mutex);
                                  if (handOff->queued) return;
                                  handOff->queued = true;
                                  if (auto self = weak.lock()) self->queue(other, command);
                                });
  }
  bool sent = true;
  if (table->queued.load() > 0) {
    queue(table, command);
  } else {
    table->commands->begin();
    sent = execute(*table, command, owner());
    table->commands->end();
  }
  if (other) {
    timers().cancel(timer);
    std::lock_guard lock(handOff->mutex);
    if (!handOff->queued) {
      handOff->queued = true;
      queue(other, command);
    }
  }
  return sent;
}

didi::TimerScheduler& ServerPair::timers() const {
  return dependencies_.timers ? *dependencies_.timers : didi::TimerScheduler::system();
}

void ServerPair::queue(const std::shared_ptr<Server>& server, ServerCommand command) {
  server->commands->begin();
  ++server->queued;
  server->queue.async(
      [server, command = std::move(command), weak = weak_from_this(), owner = owner_] {
        struct Done {
          Server& server;
          const std::weak_ptr<ServerPair>& pair;
          ~Done() {
            --server.queued;
            server.commands->end();
            // Compared again once this is through (a text the client already shows brings no
            // report).
            if (auto self = pair.lock()) self->noteChange();
          }
        } done{*server, weak};
        execute(*server, command, owner.lock());
      });
}

// ---- the wanted state ---------------------------------------------------------------------

void ServerPair::setRestoreAfterRestart(bool restore) {
  if (restoreAfterRestart_.exchange(restore) && !restore) wanted_.clear();
}

void ServerPair::forgetWantedState() {
  wanted_.clear();
}

void ServerPair::noteWanted(const ServerCommand& command) {
  if (command.kind != ServerCommand::Kind::DefaultStates) {
    wanted_.note(command);
    return;
  }
  // The host's reset: each project with a default state is wanted in it, as the server that
  // feeds the table publishes them now.
  const auto owner = this->owner();
  if (!owner) return;
  for (const auto& project : tableController()->publishedProjects()) {
    const auto name = project ? project->name() : std::nullopt;
    if (!name) continue;
    if (const auto state = owner->defaultStateForProjectWithName(*name)) {
      wanted_.note(*state ? ServerCommand::start(*name) : ServerCommand::stop(*name));
    }
  }
}

// On the server's queue, behind what is queued there: the projects the host has not written go
// into their default states (when the host asked for them), then what the host wrote and the
// server's own records miss is sent, in the order written, with one line saying so.
void ServerPair::queueRestore(const std::shared_ptr<Server>& server) {
  server->commands->begin();
  ++server->queued;
  server->queue.async([server, weak = weak_from_this(), owner = owner_] {
    struct Done {
      Server& server;
      const std::weak_ptr<ServerPair>& pair;
      ~Done() {
        --server.queued;
        server.commands->end();
        if (auto self = pair.lock()) self->noteChange();
      }
    } done{*server, weak};
    const auto self = weak.lock();
    if (!self) return;
    auto& controller = *server->controller;
    if (self->defaultStatesWanted_) {
      controller.resetValuesToDefaults(
          [&](const std::string& name) { return self->wanted_.hasProject(name); });
    }
    // The records it publishes now, by name (held for the pass).
    const auto published = controller.publishedProjects();
    std::unordered_map<std::string, const CGProject*> byName;
    for (const auto& project : published) {
      if (auto name = project ? project->name() : std::nullopt)
        byName.emplace(*name, project.get());
    }
    const auto plan =
        planRestore(self->wanted_.inOrder(), [&](const std::string& name) -> const CGProject* {
          const auto found = byName.find(name);
          return found == byName.end() ? nullptr : found->second;
        });
    const auto owning = owner.lock();
    for (const auto& command : plan.send) execute(*server, command, owning);
    self->log(restoreLine(plan, server->index == kMain ? "CG server" : "backup CG server"));
  });
}

void ServerPair::setDefaultStatesWanted(bool wanted) {
  defaultStatesWanted_ = wanted;
  if (!wanted) {
    main_->resetPending = false;
    if (auto backup = backup_.load()) backup->resetPending = false;
  }
}

// Main thread. The server that feeds the table is reset here, on the main thread, as a plug-in
// without a backup is; the other one on its queue. A server that comes back after an unplanned
// loss is restored instead (queueRestore), on its own queue.
void ServerPair::resetToDefaultsIfWanted(std::size_t index, bool listLoaded) {
  const auto server = this->server(index);
  if (!server) return;
  const bool restore = server->restorePending.load() && restoreAfterRestart_;
  if (!restore && !defaultStatesWanted_) return;
  // The connection report and the reload of the project list come in no fixed order: a reset
  // before the list is loaded would find no published project.
  if (!listLoaded) {
    server->resetPending = true;
    return;
  }
  server->resetPending = false;
  if (restore) {
    server->restorePending = false;
    queueRestore(server);
    return;
  }
  const auto command = ServerCommand::defaultStates();
  if (server->controller == tableController() && server->queued.load() == 0) {
    server->commands->begin();
    execute(*server, command, owner());
    server->commands->end();
  } else {
    queue(server, command);
  }
}

// ---- connection reports (main thread)
// ----------------------------------------------------------

void ServerPair::serverDidConnect(std::size_t index) {
  const auto server = this->server(index);
  if (!server) return;
  server->failed = false;
  server->closedOnPurpose = false;
  resetToDefaultsIfWanted(index, server->controller->isProjectListReloaded());
  noteChange();
}

void ServerPair::serverDidLoseConnection(std::size_t index) {
  const auto server = this->server(index);
  if (!server) return;
  forgetComparison();
  // A reset still waiting for its list belongs to the connection just lost.
  server->resetPending = false;
  if (!server->closedOnPurpose) {
    server->failed = true;
    if (restoreAfterRestart_) server->restorePending = true;
  }
}

void ServerPair::serverDidNotConnect(std::size_t index) {
  if (const auto server = this->server(index)) server->failed = true;
}

void ServerPair::listReloaded(std::size_t index) {
  const auto server = this->server(index);
  if (!server) return;
  // Another connection's list: the pair is compared afresh.
  forgetComparison();
  if (server->resetPending.exchange(false) && server->controller->isConnected()) {
    resetToDefaultsIfWanted(index, true);
  }
  updateTableSource();
  noteChange();
}

pairdecisions::ServerState ServerPair::stateOf(std::size_t index) const {
  const auto server = this->server(index);
  if (!server) return {};
  return {true, server->controller->isConnected(), server->controller->isProjectListReloaded(),
          server->failed.load()};
}

std::size_t ServerPair::decidedTableSource() const {
  return pairdecisions::tableSource(follow_.load(), stateOf(kMain), stateOf(kBackup)).follow;
}

void ServerPair::updateTableSource() {
  const auto source = pairdecisions::tableSource(follow_.load(), stateOf(kMain), stateOf(kBackup));
  if (follow_.exchange(source.follow) == source.follow) return;
  // The table first: whoever reads the line finds the table of the server it names.
  if (auto owner = this->owner()) owner->tableSourceDidChange();
  if (source.line) log(*source.line);
}

// ---- the comparison
// ------------------------------------------------------------------------------

bool ServerPair::pairIsCompared() const {
  if (!pairIsUp()) return false;
  std::lock_guard lock(stepMutex_);
  return compared_;
}

void ServerPair::forgetComparison() {
  std::lock_guard lock(stepMutex_);
  compared_ = false;
}

bool ServerPair::pairIsUp() const {
  const auto backup = backup_.load();
  return backup && main_->controller->isConnected() && backup->controller->isConnected() &&
         main_->controller->isProjectListReloaded() && backup->controller->isProjectListReloaded();
}

std::vector<std::string> ServerPair::lastDifferences() const {
  if (!pairIsUp()) return {};
  std::lock_guard lock(stepMutex_);
  return differences_;
}

void ServerPair::noteChange() {
  if (backup_.load()) settle_->note();
}

void ServerPair::compare() {
  // Only a pair that is up and loaded can be in or out of step, and only once what was sent to
  // both has been answered (a slow server's requests would read as differences); the end of
  // the last one notes a change again. Until then the last finding stands.
  const auto backup = backup_.load();
  if (!backup || !pairIsUp()) return;
  if (main_->commands->count() > 0 || backup->commands->count() > 0) return;
  // A server that came back and awaits its restore shows what it held before it: compared
  // once the restore is through (its end notes a change).
  if (main_->restorePending || backup->restorePending) return;
  std::vector<std::string> found;
  for (auto& difference : pairdecisions::differences(main_->controller->publishedProjects(),
                                                     backup->controller->publishedProjects())) {
    found.push_back(std::move(difference.text));
  }
  std::optional<std::string> line;
  bool changed = false;
  {
    std::lock_guard lock(stepMutex_);
    // The first comparison since the pair came up is news even when it finds what the last
    // one found: until then the pair was not known to be in step.
    changed = found != differences_ || !compared_;
    compared_ = true;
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
    if (auto owner = this->owner()) owner->pairStepDidChange();
  }
}

std::size_t ServerPair::bringBackupIntoStep() {
  // A main server that is down (or still loading) has no state to copy: its records are those
  // of before its failure, and the backup, which may be on air now, would be sent back to them.
  const auto backup = backup_.load();
  if (!backup || !pairIsUp()) return 0;
  std::size_t sent = 0;
  using Fix = pairdecisions::Difference::Fix;
  for (const auto& difference : pairdecisions::differences(
           main_->controller->publishedProjects(), backup->controller->publishedProjects())) {
    if (difference.fix == Fix::None) continue;
    queue(backup,
          difference.fix == Fix::State
              ? (difference.on ? ServerCommand::start(difference.project)
                               : ServerCommand::stop(difference.project))
              : ServerCommand::setText(difference.project, difference.field, difference.value));
    ++sent;
  }
  return sent;
}

void ServerPair::log(const std::string& line) const {
  if (auto owner = this->owner()) {
    owner->writeStringToTechnicalLog(line, false, didi::technicalLog::kConnection, false);
  }
}
