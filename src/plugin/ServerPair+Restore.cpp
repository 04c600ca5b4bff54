// The pair's restore after a restart: the state the host wants, kept while the option is on,
// and the restore of a server that came back after an unplanned loss.
#include <optional>
#include <string>
#include <unordered_map>

#include "model/CGProject.h"
#include "plugin/ServerPair.h"
#include "plugin/ServerPair_Server.h"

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
  queueWork(server, [server, weak = weak_from_this(), owner = owner_] {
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
    for (const auto& command : plan.send) serverpair::execute(*server, command, owning);
    self->log(restoreLine(plan, server->index == kMain ? "CG server" : "backup CG server"));
  });
}
