#pragma once
// The backup CG server of a main and backup pair: both are fed the same commands, so that when
// one machine fails the output switches to the other instead of going black.
//
// Owns the backup's controller (the same client as the main server's: status texts,
// reconnection, sockets, resynchronisation after a restart) and is its delegate; owns the two
// command relays, main -> backup and backup -> main, so that whichever controller the host's
// commands go to, the other one repeats them; and compares the two servers once a change has
// settled (about a second without one) while both are connected: the published projects' names,
// their On/Off and the texts of their published text fields. A pair that goes out of step gives
// one line, and one more when it is back in step.
//
// Threads: as the controller's delegate (connection reports on the main thread, the rest on the
// socket threads); the comparison on the global queue; everything else on any thread.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "client/RESTCGController.h"
#include "client/RESTCGController_Delegate.h"
#include "platform/Atomic.h"
#include "platform/Debouncer.h"
#include "plugin/CommandRelay.h"

class CGProject;

// What the backup needs from the plug-in, and what it tells it.
class BackupServer_Owner {
 public:
  virtual ~BackupServer_Owner() = default;
  virtual std::optional<bool> defaultStateForProjectWithName(const std::string& name) = 0;
  virtual void writeStringToTechnicalLog(const std::string& line, bool isProblem,
                                         std::int32_t logLevel, bool notifyUser) = 0;
  // Main thread: the backup connected, lost its connection or failed to connect.
  virtual void backupConnectionDidChange() = 0;
  // The backup's project list, a project's state or a field's text changed (the thread of the
  // change); the owner shows them when its table follows the backup.
  virtual void backupProjectsDidChange() = 0;
  virtual void backupProjectStateDidChange(const std::shared_ptr<CGProject>& project) = 0;
  virtual void backupTextOfFieldDidChange(const std::shared_ptr<CGProject>& project,
                                          const std::string& fieldName) = 0;
  // The comparison's result changed (global queue).
  virtual void backupStepDidChange() = 0;
};

class BackupServer final : public RESTCGController_Delegate,
                           public std::enable_shared_from_this<BackupServer> {
 public:
  static constexpr const char* kFailureQualifier = " on the backup CG server";
  static constexpr const char* kOutOfStepLine = "CG3Plugin: backup CG server out of step: ";
  static constexpr const char* kBackInStepLine = "CG3Plugin: backup CG server back in step";
  // How many differences a line names; the page shows them all.
  static constexpr std::size_t kDifferencesInLine = 3;

  // `main` is the main server's controller; `backup` a controller of its own for the backup.
  static std::shared_ptr<BackupServer> create(std::weak_ptr<BackupServer_Owner> owner,
                                              std::shared_ptr<RESTCGController> main,
                                              std::shared_ptr<RESTCGController> backup);
  ~BackupServer() override;

  const std::shared_ptr<RESTCGController>& controller() const { return backup_; }
  // The relays: each one's queue, for the other server's disconnect to let its commands out.
  CommandRelay& relayToBackup() { return *toBackup_; }
  CommandRelay& relayToMain() { return *toMain_; }

  // The published projects in which the backup differs from the main server, one text each
  // ("'Weather' On on the main CG server, Off on the backup"); none when both are alike.
  static std::vector<std::string> differences(const RESTCGController& main,
                                              const RESTCGController& backup);
  // The differences the last comparison found (none while in step, or while not both
  // connected).
  std::vector<std::string> lastDifferences() const;
  // Compares again once changes have settled: any change on either server calls it.
  void noteChange();
  // Both servers connected with their project lists loaded: the pair can be compared and
  // brought into step.
  bool pairIsUp() const;
  // Sends the backup the states and texts in which it differs from the main server, nothing
  // else, on the relay's queue (after the commands already relayed). Returns how many commands
  // it queued; none unless the pair is up.
  std::size_t bringIntoStep();

  // ---- RESTCGController_Delegate (the backup's controller) ------------------------------------
  bool shouldTrackUpdatesByProject() override { return true; }
  void cgDidConnect() override;
  void cgDidDisconnect() override;
  void cgDidNotConnect() override;
  void cgProjectsDidChange() override;
  std::optional<bool> defaultStateForProjectWithName(const std::string& name) override;
  void writeStringToTechnicalLog(const std::string& line, bool isProblem, std::int32_t logLevel,
                                 bool notifyUser) override;
  void cgProjectDidStart(const std::shared_ptr<CGProject>& project) override;
  void cgProjectDidStop(const std::shared_ptr<CGProject>& project) override;
  void cgTextOfFieldDidChange(const std::shared_ptr<CGProject>& project,
                              const std::string& fieldName) override;
  void cgTextFieldsDidChangeForProjectWithName(const std::string& name) override;

  struct CreateTag;
  BackupServer(const CreateTag&, std::weak_ptr<BackupServer_Owner> owner,
               std::shared_ptr<RESTCGController> main, std::shared_ptr<RESTCGController> backup);

 private:
  std::shared_ptr<BackupServer_Owner> owner() const { return owner_.lock(); }
  void compare();
  std::function<void()> afterCommand();
  void log(const std::string& line);

  const std::weak_ptr<BackupServer_Owner> owner_;
  // This object, for the relays' after-command hook (set by create()).
  const std::shared_ptr<std::weak_ptr<BackupServer>> self_ =
      std::make_shared<std::weak_ptr<BackupServer>>();
  const std::shared_ptr<RESTCGController> main_;
  const std::shared_ptr<RESTCGController> backup_;
  const std::shared_ptr<CommandRelay> toBackup_;
  const std::shared_ptr<CommandRelay> toMain_;
  std::unique_ptr<didi::Debouncer> settle_;
  mutable std::mutex stepMutex_;
  std::vector<std::string> differences_;  // stepMutex_
  bool outOfStep_ = false;                // stepMutex_
};
