#pragma once
// The client of one CG server: its connection (the general update socket, the version and
// password checks, the status text), the mirror of the server's project list kept current by
// the update sockets, the published list, and the commands (start/pause/stop projects, set
// text fields, default states).
//
// Made of: RESTCommands (the request layer), ProjectList (the two lists, their lock and the
// socket index), UpdateEventDecoder (the update events read into typed changes, applied
// here) and ProjectCommands (the commands, whose entry points are below). The connection
// part of this class is in RESTCGController+Connection.cpp.
//
// Threads: connect/disconnect and the checks run on the controller's serial connection queue;
// socket callbacks on the WebSocket client's callback threads; commands on the callers'
// threads; the connection reports and the copy of the connecting flag on the main thread.
// The project list lock (recursive) guards the project list and the published list. The
// controller never waits for the main thread while it holds that lock, and never holds it
// across a delegate call (resetValuesToDefaults excepted: see ProjectCommands). Observers of
// "projects" and "publishedProjects" are told with the lock held, so they only queue work.
//
// Observable keys: "hostName", "portNumber", "password", "connectionEndpoint", "isConnected",
// "isConnecting", "isAuthenticated", "isCompatible", "authenticationToken", "serverVersion",
// "webSocket", "projects" (with indexes), "publishedProjects" (with indexes),
// "projectListReloaded", and the derived "connectionStatusString" (changes with the four flags).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "client/ConnectionAttempt.h"
#include "client/ProjectCommands.h"
#include "client/ProjectList.h"
#include "client/RESTCGController_Delegate.h"
#include "client/RESTCommands.h"
#include "client/UpdateEventDecoder.h"
#include "host/OrbelClientWebSocket.h"
#include "platform/Atomic.h"
#include "platform/Debouncer.h"
#include "platform/Error.h"
#include "platform/Observable.h"
#include "platform/SerialQueue.h"

class CGProject;

namespace didi::net {
class HttpTransport;
}

class RESTCGController : public OrbelClientWebSocketDelegate,
                         public didi::Observable,
                         public std::enable_shared_from_this<RESTCGController> {
 public:
  using Projects = ProjectList::Projects;

  // The observable keys by name (a misspelt constant does not compile; a misspelt string would
  // observe a key nobody notifies).
  struct Key {
    static constexpr const char* hostName = "hostName";
    static constexpr const char* portNumber = "portNumber";
    static constexpr const char* password = "password";
    static constexpr const char* connectionEndpoint = "connectionEndpoint";
    static constexpr const char* isConnected = "isConnected";
    static constexpr const char* isConnecting = "isConnecting";
    static constexpr const char* isAuthenticated = "isAuthenticated";
    static constexpr const char* isCompatible = "isCompatible";
    static constexpr const char* authenticationToken = "authenticationToken";
    static constexpr const char* serverVersion = "serverVersion";
    static constexpr const char* webSocket = "webSocket";
    static constexpr const char* wantsConnection = "wantsConnection";
    static constexpr const char* projects = ProjectList::kProjectsKey;
    static constexpr const char* publishedProjects = ProjectList::kPublishedProjectsKey;
    static constexpr const char* projectListReloaded = "projectListReloaded";
    // Derived: changes with isConnecting, isConnected, isAuthenticated and isCompatible.
    static constexpr const char* connectionStatusString = "connectionStatusString";
  };

  // init. The factory makes the WebSocket clients (the real one by default; tests give fakes);
  // `http` carries the requests (the process's libcurl client by default; tests give a
  // recording fake).
  static std::shared_ptr<RESTCGController> create(
      OrbelClientWebSocket::Factory factory = {},
      std::shared_ptr<didi::net::HttpTransport> http = nullptr);
  // Teardown: empties the project list (closing the project update sockets) and gives up the
  // general update socket, telling nobody.
  ~RESTCGController() override;

  // ---- settings (any thread; they take effect at the next connect) ---------------------------
  // A live connection speaks to one server: the connect task takes the host, port and password
  // it connects with from these (connectionEndpoint()), and every request, check and socket of
  // that connection uses them, whatever the settings say meanwhile.
  std::string hostName() const;
  void setHostName(std::string hostName);
  std::int32_t portNumber() const;
  void setPortNumber(std::int32_t port);
  std::string password() const;
  void setPassword(std::string password);
  // The password that setValueForKey gives "password" when handed a null value.
  std::string fallbackPassword() const;
  void setFallbackPassword(std::string password);
  // Set-by-name: null gives "hostName" "", "portNumber" 2001 and "password" the fallback
  // password; other values go to the typed setters ("portNumber" takes a number). Returns
  // false for an unknown key or a value of the wrong type.
  bool setValueForKey(const boost::json::value& value, const std::string& key);

  // The server the latest connect task connects to, with the password its requests carry;
  // before the first, the settings as they are. Observable as "connectionEndpoint".
  RESTCommands::Settings connectionEndpoint() const;

  std::shared_ptr<RESTCGController_Delegate> delegate() const;
  void setDelegate(std::weak_ptr<RESTCGController_Delegate> delegate);

  // ---- connection state ----------------------------------------------------------------------
  bool isConnected() const;
  void setIsConnected(bool connected);  // reports the change on the main thread
  bool isConnecting() const;
  void setIsConnecting(bool connecting);
  bool isAuthenticated() const;
  void setIsAuthenticated(bool authenticated);
  bool isCompatible() const;
  void setIsCompatible(bool compatible);
  std::string authenticationToken() const;
  void setAuthenticationToken(std::string token);
  std::string serverVersion() const;
  void setServerVersion(std::string version);
  std::shared_ptr<OrbelClientWebSocket> webSocket() const;
  std::string connectionStatusString() const;

  // Queue work on the connection queue and return at once. disconnect also gives the general
  // update socket up before it returns (it dials and reports no more, whatever is still ahead on
  // the queue; isConnected is false from then on), and a connect queued before it then does
  // nothing. Commands still go out until the queued disconnect task has closed the connection;
  // `beforeClosing` runs first in that task (to let requests already decided reach the server),
  // given the latest moment it may wait until: the request timeout from when it begins.
  // `onOutcome` hears, once, how the attempt this connect makes ends: the opening of the
  // general update socket and the password check that follows it (a connection test waits for
  // both), a failed opening, no address to connect to, or a disconnect or newer connection that
  // interrupted it.
  using BeforeClosing = std::function<void(std::chrono::steady_clock::time_point deadline)>;
  void connect(ConnectionAttemptHandler onOutcome = {});
  void disconnect(BeforeClosing beforeClosing = {});
  // True from connect() until disconnect(): communication is wanted (whatever the socket's
  // state). Observable as "wantsConnection".
  bool wantsConnection() const;
  void checkServerVersion();
  void updateAuthenticationStatus();

  // ---- project list --------------------------------------------------------------------------
  Projects projects() const;  // a snapshot, taken under the lock
  // True once the full reload that follows the latest opening of the general update socket has
  // filled the list (false from the opening until then). Observers of "projectListReloaded"
  // are told, on the reloading thread, each time such a reload completes. Lets the owner act
  // on the projects that a connection brings (the default states after connecting).
  bool isProjectListReloaded() const;
  void resetProjects();
  void removeAllProjects();
  void addProject(std::shared_ptr<CGProject> project);
  // indexes: one per project, each the position it has after the insertion, ascending.
  void insertProjectsAtIndexes(const Projects& projects, const std::vector<std::size_t>& indexes);
  void removeProjects(const Projects& projects);
  void removeProjectsAtIndexes(const std::vector<std::size_t>& indexes);
  Projects projectsWithUniqueIDs(const std::vector<std::string>& uniqueIDs) const;
  std::shared_ptr<CGProject> projectWithWebSocket(const OrbelClientWebSocket* socket) const;

  // ---- published list ------------------------------------------------------------------------
  void addPublishedProject(const std::shared_ptr<CGProject>& project);
  void removePublishedProject(const std::shared_ptr<CGProject>& project);
  void removeAllPublishedProjects();
  Projects publishedProjects() const;  // a new array

  // ---- commands ----------------------------------------------------------------------------
  // The commands themselves (ProjectCommands), for a caller that has decided what to send.
  const ProjectCommands& commands() const { return commands_; }
  // How long a request may wait for its reply.
  double requestTimeoutSeconds() const { return rest_.idleTimeoutSeconds(); }
  // Put in each failure line of a command right after the project's name: the words that name
  // which server a line is about (" on the backup CG server"); none by default.
  void setFailureLineQualifier(std::string qualifier);

  std::shared_ptr<CGProject> projectWithName(const std::string& name) const;
  std::shared_ptr<CGProject> projectWithUniqueID(const std::string& uniqueID) const;
  std::optional<std::string> projectStateWithName(const std::string& name) const;
  bool isProjectWithNamePlaying(const std::string& name) const;
  bool isProjectWithNameStopped(const std::string& name) const;

  bool startProject(const std::shared_ptr<CGProject>& project);
  bool pauseProject(const std::shared_ptr<CGProject>& project);
  bool stopProject(const std::shared_ptr<CGProject>& project);
  bool sendProjectRequest(const std::string& actionWord, const std::string& actionName,
                          const std::shared_ptr<CGProject>& project);
  bool sendRequest(const std::string& relativeURL,
                   std::optional<std::string>* errorString = nullptr);
  // The reply may be any JSON kind (a PUT accepts any); a reply that is not an object has no
  // "success" and is rendered whole.
  static std::optional<std::string> errorStringFromCGServerResponse(
      const std::optional<boost::json::value>& response, const std::optional<didi::Error>& error);

  // setValue:textFieldName:projectName:
  bool setValue(const std::string& value, const std::string& textFieldName,
                const std::string& projectName);
  // The same for a project record in hand.
  bool setValue(const std::string& value, const std::string& textFieldName,
                const std::shared_ptr<CGProject>& project);
  // setValue:forTextFieldWithName: ("Project Item")
  bool setValueForTextFieldWithName(const std::string& value, const std::string& name);
  // "" when the name does not split in two or the field is unknown; none when the field's
  // current text is absent.
  std::optional<std::string> valueForTextFieldAttributeWithName(const std::string& name) const;

  // The published projects into their default states; `leaveAlone` as ProjectCommands'.
  void resetValuesToDefaults(const std::function<bool(const std::string& name)>& leaveAlone = {});
  std::vector<std::string> availableAndPublishedProjectNames() const;
  std::vector<std::string> availableTextFieldNamesInPublishedProjects() const;
  bool authenticateWithPassword(const std::string& password);

  // ---- OrbelClientWebSocketDelegate ----------------------------------------------------------
  void socketDidOpen(const Socket& socket) override;
  void socketCouldNotOpen(const Socket& socket) override;
  void socketDoesNotSupportProtocol(const Socket& socket) override;
  void socketDidClose(const Socket& socket) override;
  void socketDidLoseConnection(const Socket& socket) override;
  void socketDidAutomaticallyReconnect(const Socket& socket) override;
  void socketDidReceiveEvent(const Socket& socket, const boost::json::object& event) override;

  // The label of the connection queue, and the name its thread shows in a debugger.
  static constexpr const char* kConnectionQueueLabel =
      "com.veranto.didi.cg3.VerantoDidiCGPluginConnectionQueue";
  static constexpr const char* kConnectionThreadName = "cg3-connect";

 private:
  // What every update socket is given to open (the general one and each project's).
  static constexpr double kConnectTimeoutSeconds = 5.0;

  RESTCGController(OrbelClientWebSocket::Factory factory,
                   std::shared_ptr<didi::net::HttpTransport> http);

  // ---- connection (RESTCGController+Connection.cpp) ------------------------------------------
  void connectTask(ConnectionAttemptHandler onOutcome);
  // The password check, on the connection queue; `then` (if any) gets its result: the server's
  // answer, or none when the request failed.
  void queueAuthenticationCheck(std::function<void(std::optional<bool> accepted)> then);
  // The attempts waiting for the installed general update socket to open or fail.
  std::vector<ConnectionAttemptHandler> takePendingAttempts();
  static void tellAttempts(const std::vector<ConnectionAttemptHandler>& attempts,
                           ConnectionAttemptOutcome outcome);
  void setWebSocket(std::shared_ptr<OrbelClientWebSocket> socket);
  void cleanUpWebSocket();
  void giveUpWebSocketAtTeardown();
  bool isGeneralSocket(const Socket& socket) const;
  // The connection opened or closed for commands too: isConnected and the commands' gate.
  void setConnectionOpen(bool open);

  // ---- project list and update events --------------------------------------------------------
  void startTrackingProject(const std::shared_ptr<CGProject>& project);
  void insertProjectsInFront(const Projects& projects);
  void didRemoveProjects(const Projects& removed);
  void applyProjectListChange(const UpdateEventDecoder::ProjectListChange& change);
  void applyProjectChange(const std::shared_ptr<CGProject>& project,
                          const UpdateEventDecoder::ProjectChange& change);
  void projectSocketDidOpen(const Socket& socket);
  // What the owner shows of a project, before and after something changed its record.
  using TextFieldTexts =
      std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>>;
  static TextFieldTexts publishedTexts(const CGProject& project);
  void reportPlayingChange(const std::shared_ptr<CGProject>& project, bool wasPlaying);
  // Sets the project's published flag, moves it into or out of the published list and tells
  // the delegate that the list changed.
  void applyPublished(const std::shared_ptr<CGProject>& project, bool published);
  void reportTextChange(const std::shared_ptr<CGProject>& project, const TextFieldTexts& before);

  // ---- state ----------------------------------------------------------------------------------
  OrbelClientWebSocket::Factory factory_;

  didi::Atomic<std::string> hostName_;
  std::atomic<std::int32_t> portNumber_{0};
  didi::Atomic<std::string> password_;
  didi::Atomic<std::string> fallbackPassword_{"5807"};
  didi::Atomic<std::string> authenticationToken_;
  didi::Atomic<std::string> serverVersion_;
  didi::Atomic<std::weak_ptr<RESTCGController_Delegate>> delegate_;

  std::atomic<bool> isConnected_{false};
  std::atomic<bool> isConnecting_{false};
  std::atomic<bool> isAuthenticated_{false};
  std::atomic<bool> isCompatible_{true};
  // Commands may go out: the general update socket is open and no disconnect task has closed
  // the connection since (a disconnect clears isConnected at once, this only in its task).
  std::atomic<bool> commandsOpen_{false};
  didi::Atomic<std::optional<RESTCommands::Settings>> endpoint_;  // none before the first connect

  // The general update socket and our observation of its connecting flag.
  mutable std::mutex socketMutex_;
  std::shared_ptr<OrbelClientWebSocket> webSocket_;
  didi::Observation webSocketObservation_;
  // Calls of disconnect so far: a connect task queued before the latest one must not connect.
  std::atomic<std::uint64_t> disconnectRequests_{0};
  std::atomic<bool> wantsConnection_{false};
  std::mutex attemptsMutex_;
  std::vector<ConnectionAttemptHandler> pendingAttempts_;  // attemptsMutex_

  // The HTTP client of every request (held for as long as requests may go out).
  const std::shared_ptr<didi::net::HttpTransport> http_;
  // The request layer: every request goes to the connection's endpoint.
  RESTCommands rest_;
  // The project list, the published list and the socket index, behind the project list lock.
  ProjectList projectList_;
  ProjectCommands commands_;

  // Openings of the general update socket, and the opening whose reload has completed.
  std::atomic<std::uint64_t> openingCount_{0};
  std::atomic<std::uint64_t> reloadedOpening_{0};

  std::unique_ptr<didi::SerialQueue> queue_;
  // A reload frees the records and replies it replaces on the network threads; that memory goes
  // back to the system a quiet second after the reload's last refresh, on the queue above.
  didi::Debouncer freedMemory_;
};
