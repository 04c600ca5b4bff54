#include "plugin/ServerPair.h"

#include "plugin/BackupServerReports.h"
#include "plugin/ServerPair_Server.h"

#include <chrono>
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

namespace serverpair {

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

}  // namespace serverpair

using serverpair::execute;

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
  queueWork(server, [server, command = std::move(command), owner = owner_] {
    execute(*server, command, owner.lock());
  });
}

void ServerPair::queueWork(const std::shared_ptr<Server>& server, std::function<void()> work) {
  server->commands->begin();
  ++server->queued;
  server->queue.async([server, work = std::move(work), weak = weak_from_this()] {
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
    work();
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

void ServerPair::log(const std::string& line) const {
  if (auto owner = this->owner()) {
    owner->writeStringToTechnicalLog(line, false, didi::technicalLog::kConnection, false);
  }
}
