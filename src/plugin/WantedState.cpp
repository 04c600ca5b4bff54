/*
 * Keeps the last start or stop per project and the last text per field, each stamped with a
 * counter that grows on every note, all under one mutex. inOrder rebuilds those entries as
 * commands sorted by stamp. planRestore checks them against a returning server's records: it skips
 * what the server no longer publishes and keeps only what it needs. restoreLine sums the plan up
 * in one log line.
 */
#include "plugin/WantedState.h"

#include <algorithm>

#include <fmt/format.h>

#include "model/CGProject.h"

void WantedState::note(const ServerCommand& command) {
  std::lock_guard lock(mutex_);
  switch (command.kind) {
    case ServerCommand::Kind::Start:
    case ServerCommand::Kind::Stop:
      // Overwriting takes a fresh stamp, so a later note moves the entry after everything noted
      // before it: start A (0), text A/f (1), stop A (2) replays as the text, then the stop.
      projects_[command.project] = {next_++, command.kind == ServerCommand::Kind::Start};
      break;
    case ServerCommand::Kind::Text:
      texts_[{command.project, command.field}] = {next_++, command.text};
      break;
    case ServerCommand::Kind::DefaultStates:
      break;
  }
}

// next_ is not reset: only the stamps' relative order matters.
void WantedState::clear() {
  std::lock_guard lock(mutex_);
  projects_.clear();
  texts_.clear();
}

std::vector<ServerCommand> WantedState::inOrder() const {
  std::vector<std::pair<std::uint64_t, ServerCommand>> noted;
  {
    std::lock_guard lock(mutex_);
    noted.reserve(projects_.size() + texts_.size());
    for (const auto& [name, state] : projects_) {
      noted.emplace_back(state.first,
                         state.second ? ServerCommand::start(name) : ServerCommand::stop(name));
    }
    for (const auto& [key, text] : texts_) {
      noted.emplace_back(text.first, ServerCommand::setText(key.first, key.second, text.second));
    }
  }
  // Every stamp is unique, so the order is total and matches the order in which the states were
  // noted.
  std::sort(noted.begin(), noted.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<ServerCommand> commands;
  commands.reserve(noted.size());
  for (auto& entry : noted) commands.push_back(std::move(entry.second));
  return commands;
}

bool WantedState::hasProject(const std::string& name) const {
  std::lock_guard lock(mutex_);
  return projects_.contains(name);
}

bool WantedState::empty() const {
  std::lock_guard lock(mutex_);
  return projects_.empty() && texts_.empty();
}

RestorePlan planRestore(const std::vector<ServerCommand>& wanted,
                        const std::function<const CGProject*(const std::string&)>& published) {
  RestorePlan plan;
  for (const auto& command : wanted) {
    const CGProject* project = published(command.project);
    const bool isText = command.kind == ServerCommand::Kind::Text;
    // A start or stop needs only the project; a text also needs its field to be a published item.
    if (project == nullptr || (isText && !project->publishedItemWithName(command.field))) {
      plan.skipped.push_back(isText ? fmt::format("'{} {}'", command.project, command.field)
                                    : fmt::format("'{}'", command.project));
      continue;
    }
    // Commands the server's own records already agree with are left out.
    if (serverNeeds(command, ServerRecords::of(project, command))) plan.send.push_back(command);
  }
  return plan;
}

namespace {

// The first kNamedInLine of `names`, then how many more: a show's worth of commands would make
// one line of hundreds of kilobytes.
template <typename Name>
std::string named(std::size_t count, const Name& name) {
  std::string text;
  // With 12 names and kNamedInLine 10, the line lists ten names and then adds " (and 2 more)".
  for (std::size_t i = 0; i < count && i < kNamedInLine; ++i) text += (i > 0 ? ", " : "") + name(i);
  if (count > kNamedInLine) text += fmt::format(" (and {} more)", count - kNamedInLine);
  return text;
}

}  // namespace

std::string restoreLine(const RestorePlan& plan, const std::string& server) {
  std::string line = fmt::format("CG3Plugin: {} back after a restart: ", server);
  if (plan.send.empty()) {
    line += "nothing needed restoring";
  } else {
    line += "restored " +
            named(plan.send.size(), [&](std::size_t i) { return plan.send[i].describe(); });
  }
  if (!plan.skipped.empty()) {
    line += "; skipped, no longer published: " +
            named(plan.skipped.size(), [&](std::size_t i) { return plan.skipped[i]; });
  }
  return line;
}
