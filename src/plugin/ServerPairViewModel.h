#pragma once
// The pair's view-model (what the page and the reference host show of it), read from the
// ServerPair. It holds the pair weakly: a page that outlives the plug-in shows no backup.
#include <memory>
#include <mutex>

#include "ui/PairViewModel.h"

class ControllerSettingsViewModel;
class ServerPair;

class ServerPairViewModel final : public PairViewModel {
 public:
  explicit ServerPairViewModel(std::weak_ptr<ServerPair> pair);

  std::shared_ptr<SettingsViewModel> backup() const override;
  bool tableFollowsBackup() const override;
  Step step() const override;
  std::size_t bringBackupIntoStep() override;

 private:
  const std::weak_ptr<ServerPair> pair_;
  // The backup's view-model handed out last, so that asking again for the same backup gives
  // the same object (a page compares it to see whether the backup changed). Weak: whoever shows
  // it keeps it; a backup no longer shown is not kept alive here.
  mutable std::mutex mutex_;
  mutable std::weak_ptr<ControllerSettingsViewModel> lastBackup_;  // mutex_
};
