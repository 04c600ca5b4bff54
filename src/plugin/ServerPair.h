#pragma once
// The CG servers the plug-in feeds: the main one, and a backup one while the settings name it,
// so that when one machine fails the output switches to the other instead of going black.
//
// One part for the pair. It owns both servers' controllers and, for each, a serial queue on
// which it sends that server the commands it is not sending on the caller's thread. It decides
// which server feeds the attribute table, sends each command to each server that needs it (the
// server that feeds the table on the caller's thread, as a plug-in without a backup does; the
// other one on its own queue, never delaying the caller), resets each server into the default
// states once its connection brings its project list, orders connect and disconnect, and
// compares the two servers once what was sent to both has been answered. Each server's own
// records decide whether it needs a command (ServerCommand), by name and with its own unique
// IDs; the servers are alike in all of this but for which one the table prefers and which one
// "Bring backup into step" copies.
//
// Threads: commands on any thread (host threads, the countdown's queue, the main thread for the
// default states); connection reports on the main thread; reports of the backup's records on
// the threads of its changes; the comparison on the global queue. The main thread never waits
// for a server's queue: a command for a server whose queue still has commands goes behind them
// on that queue, so that each server gets the commands in the order they were given.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "client/ConnectionAttempt.h"
#include "host/OrbelClientWebSocket.h"
#include "platform/Atomic.h"
#include "platform/Debouncer.h"
#include "platform/TimerScheduler.h"
#include "platform/WorkInFlight.h"
#include "plugin/PairDecisions.h"
#include "plugin/ServerCommand.h"
#include "plugin/WantedState.h"

class CGProject;
class RESTCGController;

namespace didi::net {
class HttpTransport;
}

// What the pair needs from its owner (the plug-in), and what it tells it.
class ServerPair_Owner {
 public:
  virtual ~ServerPair_Owner() = default;
  virtual std::optional<bool> defaultStateForProjectWithName(const std::string& name) = 0;
  virtual void writeStringToTechnicalLog(const std::string& line, bool isProblem,
                                         std::int32_t logLevel, bool notifyUser) = 0;
  // Main thread: the table follows the other server now; the owner rebuilds it (the pair then
  // writes the line that says so).
  virtual void tableSourceDidChange() = 0;
  // A text the plug-in has just written into a server's record: the record shows it from now
  // on, and the server's report of it changes nothing, so the owner shows it where the table
  // shows that record.
  virtual void textWritten(const std::shared_ptr<CGProject>& project,
                           const std::string& fieldName) = 0;
  // Main thread: the backup connected, lost its connection or failed to connect.
  virtual void backupConnectionDidChange() = 0;
  // The backup's project list, a project's state or a field's text changed (the thread of the
  // change); the owner shows them when its table follows the backup.
  virtual void backupProjectsDidChange() = 0;
  virtual void backupProjectStateDidChange(const std::shared_ptr<CGProject>& project) = 0;
  virtual void backupTextOfFieldDidChange(const std::shared_ptr<CGProject>& project,
                                          const std::string& fieldName) = 0;
  // The comparison's result changed (global queue).
  virtual void pairStepDidChange() = 0;
};

class ServerPair final : public std::enable_shared_from_this<ServerPair> {
 public:
  static constexpr std::size_t kMain = pairdecisions::kMain;
  static constexpr std::size_t kBackup = pairdecisions::kBackup;
  static constexpr const char* kFailureQualifier = " on the backup CG server";
  static constexpr const char* kOutOfStepLine = "CG3Plugin: backup CG server out of step: ";
  static constexpr const char* kBackInStepLine = "CG3Plugin: backup CG server back in step";
  // How many differences a line names; the page shows them all.
  static constexpr std::size_t kDifferencesInLine = 3;

  struct Dependencies {
    OrbelClientWebSocket::Factory webSockets{};        // each controller's WebSocket clients
    std::shared_ptr<didi::net::HttpTransport> http{};  // their requests
    didi::TimerScheduler* timers = nullptr;            // the comparison's; none: the system's
  };
  // A backup server's address, port and password.
  struct Endpoint {
    std::string hostName;
    std::int32_t portNumber = 0;
    std::string password;
  };

  // Makes the main server's controller; no backup until setBackup names one. `main` is the
  // main controller's delegate (the plug-in), which tells the pair its connection reports.
  static std::shared_ptr<ServerPair> create(std::weak_ptr<ServerPair_Owner> owner,
                                            Dependencies dependencies);
  // Lets both servers go, each once the commands sent to it are through (see disconnect).
  ~ServerPair();
  ServerPair(const ServerPair&) = delete;
  ServerPair& operator=(const ServerPair&) = delete;

  const std::shared_ptr<RESTCGController>& mainController() const;
  // The backup's controller, while the settings name a backup.
  std::shared_ptr<RESTCGController> backupController() const;
  // The controller of the server that feeds the table: the main one, or the backup's while the
  // table follows it. Never null.
  std::shared_ptr<RESTCGController> tableController() const;
  bool tableFollowsBackup() const { return follow_.load() == kBackup; }

  // ---- settings ----------------------------------------------------------------------------
  // Names the backup (made on first use, the new endpoint taking effect at its next
  // connection), or none: the backup is let go once the commands sent to it are through, and
  // the table goes back to the main server. Any thread.
  void setBackup(std::optional<Endpoint> endpoint);
  bool hasBackup() const { return backup_.load() != nullptr; }

  // ---- communication -----------------------------------------------------------------------
  // Starts communication with both servers; `onMainOutcome` hears how the main server's
  // attempt ends. A planned start: neither server counts as failed until its attempt fails.
  void connect(ConnectionAttemptHandler onMainOutcome = {});
  // Stops communication with both. Each server's closing first lets through the commands that
  // were sent to it and those of `alsoWaitFor` (the countdown's requests going out), waiting at
  // most the request timeout. Returns at once.
  void disconnect(std::shared_ptr<const didi::WorkInFlight> alsoWaitFor = nullptr);
  // Stops communication with one server (after its connection test); the other carries on.
  void disconnectServer(std::size_t server);
  // One server's own test: stop, then start communication with it alone; the other server
  // stays as it is. No backup: NoAddress at once.
  void reconnect(std::size_t server, ConnectionAttemptHandler onOutcome);

  // ---- commands ----------------------------------------------------------------------------
  // Sends `command` to each server that needs it. Returns whether a request for the server
  // that feeds the table went out or was queued (false: its records said it is done already).
  bool send(const ServerCommand& command);
  // Each server is put into the default states once its connection has brought its project
  // list, while this is set (the host's start with "set values to defaults").
  void setDefaultStatesWanted(bool wanted);

  // ---- restore after a restart -------------------------------------------------------------
  // While set, the pair keeps the state the host wants (WantedState: what the commands sent
  // since the host's last start asked for), and a server whose connection was lost without the
  // plug-in closing it is brought back to that state once it has reconnected and loaded its
  // list, on its own queue, with one line. Off: nothing is kept and nothing restored.
  void setRestoreAfterRestart(bool restore);
  bool restoresAfterRestart() const { return restoreAfterRestart_.load(); }
  // The host's start: what was wanted before it is forgotten.
  void forgetWantedState();

  // ---- connection reports (main thread) ----------------------------------------------------
  // Each updates what the pair knows of the server (and resets a server that connected into
  // the default states when they are wanted); updateTableSource then acts on it.
  void serverDidConnect(std::size_t server);
  void serverDidLoseConnection(std::size_t server);
  void serverDidNotConnect(std::size_t server);
  // The server the table would follow now (a report may first rebuild the table from it), and
  // the change of source, with its line, when there is one.
  std::size_t decidedTableSource() const;
  void updateTableSource();

  // ---- the comparison ----------------------------------------------------------------------
  // Both servers connected with their project lists loaded.
  bool pairIsUp() const;
  // The pair is up and has been compared since its lists were loaded: lastDifferences is the
  // finding of that comparison. The first comparison tells the owner (pairStepDidChange).
  bool pairIsCompared() const;
  // What the last comparison found; none while in step, and none while the pair is not up.
  std::vector<std::string> lastDifferences() const;
  // Sends the backup, on its queue, the states and texts in which it differs from the main
  // server; how many commands it queued (none unless the pair is up).
  std::size_t bringBackupIntoStep();
  // Any change on either server: compared again once it has settled.
  void noteChange();

  struct CreateTag;
  struct Server;
  ServerPair(const CreateTag&, std::weak_ptr<ServerPair_Owner> owner, Dependencies dependencies);

 private:
  std::shared_ptr<ServerPair_Owner> owner() const { return owner_.lock(); }
  std::shared_ptr<Server> server(std::size_t index) const;
  std::shared_ptr<Server> makeServer(std::size_t index);
  // On the server's queue, behind what is queued there.
  void queue(const std::shared_ptr<Server>& server, ServerCommand command);
  // `work` on the server's queue, counted as a command sent to it until it is through.
  void queueWork(const std::shared_ptr<Server>& server, std::function<void()> work);
  didi::TimerScheduler& timers() const;
  void listReloaded(std::size_t server);                              // main thread
  void resetToDefaultsIfWanted(std::size_t server, bool listLoaded);  // main thread
  pairdecisions::ServerState stateOf(std::size_t server) const;
  void compare();
  void forgetComparison();
  void noteWanted(const ServerCommand& command);
  void queueRestore(const std::shared_ptr<Server>& server);
  void log(const std::string& line) const;
  static void closeServer(const std::shared_ptr<Server>& server,
                          std::shared_ptr<const didi::WorkInFlight> alsoWaitFor);

  const std::weak_ptr<ServerPair_Owner> owner_;
  const Dependencies dependencies_;
  std::shared_ptr<Server> main_;
  didi::Atomic<std::shared_ptr<Server>> backup_;
  std::atomic<std::size_t> follow_{kMain};
  std::atomic<bool> defaultStatesWanted_{false};
  std::atomic<bool> restoreAfterRestart_{false};
  WantedState wanted_;
  std::unique_ptr<didi::Debouncer> settle_;
  mutable std::mutex stepMutex_;
  std::vector<std::string> differences_;  // stepMutex_
  bool outOfStep_ = false;                // stepMutex_
  bool compared_ = false;                 // stepMutex_; see pairIsCompared
};
