#include "plugin/ServerPairViewModel.h"

#include <utility>

#include "plugin/ServerPair.h"
#include "ui/ControllerSettingsViewModel.h"

ServerPairViewModel::ServerPairViewModel(std::weak_ptr<ServerPair> pair) : pair_(std::move(pair)) {}

std::shared_ptr<SettingsViewModel> ServerPairViewModel::backup() const {
  const auto pair = pair_.lock();
  auto controller = pair ? pair->backupController() : nullptr;
  if (!controller) return nullptr;
  std::lock_guard lock(mutex_);
  if (auto last = lastBackup_.lock(); last && last->controller() == controller) return last;
  auto made = std::make_shared<ControllerSettingsViewModel>(std::move(controller));
  lastBackup_ = made;
  return made;
}

bool ServerPairViewModel::tableFollowsBackup() const {
  const auto pair = pair_.lock();
  return pair && pair->tableFollowsBackup();
}

PairViewModel::Step ServerPairViewModel::step() const {
  const auto pair = pair_.lock();
  if (!pair || !pair->pairIsUp()) return {};
  return Step{true, pair->lastDifferences()};
}

std::size_t ServerPairViewModel::bringBackupIntoStep() {
  const auto pair = pair_.lock();
  return pair ? pair->bringBackupIntoStep() : 0;
}
