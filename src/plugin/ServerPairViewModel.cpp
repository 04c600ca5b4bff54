/*
 * Gives the page the pair's view-model, holding both the ServerPair and the settings owner weakly.
 * backup() hands out a Backup row: its status, project names and change subscription come from a
 * ControllerSettingsViewModel of the backup's controller, while its settings are read from and
 * edited through the owner. The other queries lock the pair and give false, an empty step or zero
 * once it is gone.
 */
#include "plugin/ServerPairViewModel.h"

#include <utility>

#include "plugin/ControllerSettingsViewModel.h"
#include "plugin/ServerPair.h"

// The backup row: the connection of `controller` (none: no backup is set), the settings kept by
// the owner.
class ServerPairViewModel::Backup final : public SettingsViewModel {
 public:
  // A null controller leaves connection_ null, which makes the row report "No Backup" and no
  // projects.
  Backup(std::shared_ptr<RESTCGController> controller, std::weak_ptr<BackupSettingsOwner> owner)
      : connection_(controller
                        ? std::make_shared<ControllerSettingsViewModel>(std::move(controller))
                        : nullptr),
        owner_(std::move(owner)) {}

  std::shared_ptr<RESTCGController> controller() const {
    return connection_ ? connection_->controller() : nullptr;
  }

  Status status() const override {
    if (connection_) return connection_->status();
    Status none;
    none.configured = false;
    none.text = "No Backup";
    return none;
  }
  // The owner's copy comes first, so edits show at once; the connection's settings are used only
  // once the owner is gone.
  Settings settings() const override {
    if (const auto owner = owner_.lock()) return owner->backupSettings();
    return connection_ ? connection_->settings() : Settings{};
  }
  void setHostName(const std::string& hostName) override {
    edit([&](Settings& s) { s.hostName = hostName; });
  }
  void setPortNumber(std::int32_t portNumber) override {
    edit([&](Settings& s) { s.portNumber = portNumber; });
  }
  void setPassword(const std::string& password) override {
    edit([&](Settings& s) { s.password = password; });
  }
  std::vector<std::string> publishedProjectNames() const override {
    return connection_ ? connection_->publishedProjectNames() : std::vector<std::string>{};
  }
  // The connection's changes; an edit of the settings is told by the owner (the pair changed).
  Subscription subscribe(std::function<void()> changed) override {
    if (connection_) return connection_->subscribe(std::move(changed));
    // With no connection, a token that nothing ever notifies.
    return std::make_shared<int>(0);
  }

 private:
  template <typename Change>
  void edit(Change change) {
    // Read, change one field, write all back: an owner already gone drops the edit silently.
    const auto owner = owner_.lock();
    if (!owner) return;
    auto settings = owner->backupSettings();
    change(settings);
    owner->setBackupSettings(settings);
  }

  const std::shared_ptr<ControllerSettingsViewModel> connection_;
  const std::weak_ptr<BackupSettingsOwner> owner_;
};

ServerPairViewModel::ServerPairViewModel(std::weak_ptr<ServerPair> pair,
                                         std::weak_ptr<BackupSettingsOwner> owner)
    : pair_(std::move(pair)), owner_(std::move(owner)) {}

std::shared_ptr<SettingsViewModel> ServerPairViewModel::backup() const {
  const auto pair = pair_.lock();
  if (!pair) return nullptr;
  auto controller = pair->backupController();
  std::lock_guard lock(mutex_);
  // Equal controllers, two nulls included, give the same object; a backup let go (controller now
  // null) gives a new row.
  if (auto last = lastBackup_.lock(); last && last->controller() == controller) return last;
  auto made = std::make_shared<Backup>(std::move(controller), owner_);
  lastBackup_ = made;
  return made;
}

bool ServerPairViewModel::tableFollowsBackup() const {
  const auto pair = pair_.lock();
  return pair && pair->tableFollowsBackup();
}

PairViewModel::Step ServerPairViewModel::step() const {
  const auto pair = pair_.lock();
  // Default Step while the pair is gone or not compared.
  if (!pair || !pair->pairIsCompared()) return {};
  return Step{true, pair->lastDifferences()};
}

std::size_t ServerPairViewModel::bringBackupIntoStep() {
  const auto pair = pair_.lock();
  return pair ? pair->bringBackupIntoStep() : 0;
}
