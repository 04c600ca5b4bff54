#pragma once
// The pair's view-model (what the page and the hosts' status read of it), read from the
// ServerPair. It holds the pair weakly: a page that outlives the plug-in shows no backup.
//
// Its backup() is the backup row's view-model whether or not a backup is set: the connection of
// the backup's controller while there is one ("not configured" while there is none), and the
// backup's address, port and password as the plug-in keeps them, which its edits change (an
// address names a backup, none lets it go; either takes effect at the next connection).
#include <memory>
#include <mutex>

#include "ui/PairViewModel.h"
#include "ui/SettingsViewModel.h"

class RESTCGController;
class ServerPair;

// Where the backup's settings are kept (the plug-in).
class BackupSettingsOwner {
 public:
  virtual ~BackupSettingsOwner() = default;
  virtual SettingsViewModel::Settings backupSettings() const = 0;
  virtual void setBackupSettings(const SettingsViewModel::Settings& settings) = 0;
};

class ServerPairViewModel final : public PairViewModel {
 public:
  ServerPairViewModel(std::weak_ptr<ServerPair> pair, std::weak_ptr<BackupSettingsOwner> owner);

  std::shared_ptr<SettingsViewModel> backup() const override;
  bool tableFollowsBackup() const override;
  Step step() const override;
  std::size_t bringBackupIntoStep() override;

  class Backup;

 private:
  const std::weak_ptr<ServerPair> pair_;
  const std::weak_ptr<BackupSettingsOwner> owner_;
  // The backup row's view-model handed out last, so that asking again while the same backup
  // (or none) is set gives the same object (a page compares it to see whether the backup
  // changed). Weak: whoever shows it keeps it; a backup no longer shown is not kept alive here.
  mutable std::mutex mutex_;
  mutable std::weak_ptr<Backup> lastBackup_;  // mutex_
};
