// The pair's comparison: whether the two servers are up, what differs once what was sent to
// both has been answered, and bringing the backup into step.
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "model/CGProject.h"
#include "plugin/ServerPair.h"
#include "plugin/ServerPair_Server.h"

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
