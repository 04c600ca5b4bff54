#include "client/RESTCGController.h"

#include <algorithm>
#include <set>

#include <boost/json/serialize.hpp>

#include "model/CGProject.h"
#include "net/HttpClient.h"
#include "net/WebSocketFactory.h"
#include "platform/ConsoleLog.h"
#include "platform/JsonText.h"
#include "platform/MainThread.h"
#include "platform/NumberParsing.h"

namespace {

constexpr const char* kGeneralPath = "update";
constexpr const char* kGeneralProtocol = "v1.1.CGUpdates";
constexpr const char* kProjectProtocol = "v1.1.CGProjectMainUpdates";
constexpr const char* kGeneralDisplayName = "General Update Socket";
constexpr double kConnectTimeoutSeconds = 5.0;
constexpr std::int32_t kFallbackPort = 2001;

constexpr const char* kNotConnected = "not connected to the CG Server";
constexpr const char* kProjectNotOpen = "project not open on the CG Server";
constexpr const char* kItemNotInProject = "item not in project";
constexpr const char* kNoResponse = "No response from CG Server";
constexpr const char* kProjectHasNoUniqueID = "the project has no unique ID";
constexpr const char* kItemHasNoUniqueID = "the item has no unique ID";

// A Boolean of the server's replies and events: true, or a non-zero number.
bool truthValue(const boost::json::value* v) { return didi::jsonTruthValue(v).value_or(false); }

std::vector<std::string> splitAtSpaces(const std::string& text) {
  std::vector<std::string> parts;
  std::string::size_type start = 0;
  while (true) {
    auto pos = text.find(' ', start);
    if (pos == std::string::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, pos - start));
    start = pos + 1;
  }
}

bool hasError(const didi::Error& e) { return !e.domain.empty() || !e.localizedDescription.empty(); }

}  // namespace

struct RESTCGController::Private {
  explicit Private(OrbelClientWebSocket::Factory f)
      : factory(std::move(f)), queue(std::make_unique<didi::SerialQueue>(kConnectionQueueLabel)) {}

  OrbelClientWebSocket::Factory factory;

  didi::Atomic<std::string> hostName;
  std::atomic<std::int32_t> portNumber{0};
  didi::Atomic<std::string> password;
  didi::Atomic<std::string> fallbackPassword{"5807"};
  didi::Atomic<std::string> authenticationToken;
  didi::Atomic<std::string> serverVersion;
  didi::Atomic<std::weak_ptr<RESTCGController_Delegate>> delegate;

  std::atomic<bool> isConnected{false};
  std::atomic<bool> isConnecting{false};
  std::atomic<bool> isAuthenticated{false};
  std::atomic<bool> isCompatible{true};

  // The general update socket and our observation of its connecting flag.
  mutable std::mutex socketMutex;
  std::shared_ptr<OrbelClientWebSocket> webSocket;
  didi::Observation webSocketObservation;
  // Calls of disconnect so far: a connect task queued before the latest one must not connect.
  std::atomic<std::uint64_t> disconnectRequests{0};

  // The project list lock guards the project list, the published list and the socket index.
  mutable std::recursive_mutex listMutex;
  ProjectList projects;
  ProjectList published;
  // Project update socket -> its project: the owner of a socket is found in constant time
  // per event instead of a scan of the whole list.
  std::unordered_map<const OrbelClientWebSocket*, std::weak_ptr<CGProject>> projectBySocket;

  // Openings of the general update socket, and the opening whose reload has completed.
  std::atomic<std::uint64_t> openingCount{0};
  std::atomic<std::uint64_t> reloadedOpening{0};

  std::unique_ptr<didi::SerialQueue> queue;
};

// ---- creation and teardown ----------------------------------------------------------------------

namespace {

// Lets a general update socket go: none of its reports reaches the controller any more (the
// observation ends first, then the delegate), and it is told to disconnect whatever its state.
// A socket still connecting is told too: something else may hold it for a while yet (a callback
// in flight, a task), and it must not go on dialling the server until that reference goes.
void giveUpSocket(std::shared_ptr<OrbelClientWebSocket> socket, didi::Observation observation) {
  observation.reset();
  if (!socket) return;
  socket->setDelegate({});
  socket->disconnect();
}

}  // namespace

std::shared_ptr<RESTCGController> RESTCGController::create(OrbelClientWebSocket::Factory factory) {
  if (!factory) factory = didi::net::defaultWebSocketFactory();
  return std::shared_ptr<RESTCGController>(new RESTCGController(std::move(factory)));
}

RESTCGController::RESTCGController(OrbelClientWebSocket::Factory factory)
    : d_(std::make_unique<Private>(std::move(factory))) {
  declareDependentKey("connectionStatusString",
                      {"isConnecting", "isConnected", "isAuthenticated", "isCompatible"});
}

RESTCGController::~RESTCGController() {
  // Every queued task holds the controller, so nothing queued is waiting when this runs.
  d_->hostName.store({});
  d_->password.store({});
  d_->authenticationToken.store({});
  d_->delegate.store({});  // nobody hears of the teardown
  d_->serverVersion.store({});
  removeAllProjects();  // closes the project update sockets, empties the published list
  std::shared_ptr<OrbelClientWebSocket> socket;
  didi::Observation observation;
  {
    std::lock_guard lock(d_->socketMutex);
    observation = std::move(d_->webSocketObservation);
    socket = std::move(d_->webSocket);
  }
  giveUpSocket(std::move(socket), std::move(observation));
  // The queue's destructor copes with running on its own thread (when a queued task held the
  // last reference to this controller).
  d_->queue.reset();
}

// ---- settings -------------------------------------------------------------------------------------

std::string RESTCGController::hostName() const { return d_->hostName.load(); }
void RESTCGController::setHostName(std::string hostName) {
  d_->hostName.store(std::move(hostName));
  notifyObservers("hostName");
}
std::int32_t RESTCGController::portNumber() const { return d_->portNumber.load(); }
void RESTCGController::setPortNumber(std::int32_t port) {
  d_->portNumber.store(port);
  notifyObservers("portNumber");
}
std::string RESTCGController::password() const { return d_->password.load(); }
void RESTCGController::setPassword(std::string password) {
  d_->password.store(std::move(password));
  notifyObservers("password");
}
std::string RESTCGController::fallbackPassword() const { return d_->fallbackPassword.load(); }
void RESTCGController::setFallbackPassword(std::string password) {
  d_->fallbackPassword.store(std::move(password));
}

bool RESTCGController::setValueForKey(const boost::json::value& value, const std::string& key) {
  if (key == "hostName") {
    if (value.is_null()) return setHostName(""), true;
    if (!value.is_string()) return false;
    setHostName(std::string(value.get_string()));
    return true;
  }
  if (key == "portNumber") {
    if (value.is_null()) return setPortNumber(kFallbackPort), true;
    const auto port = didi::jsonInteger(&value);
    if (!port) return false;
    setPortNumber(didi::saturatingInt32(*port));
    return true;
  }
  if (key == "password") {
    if (value.is_null()) return setPassword(fallbackPassword()), true;
    if (!value.is_string()) return false;
    setPassword(std::string(value.get_string()));
    return true;
  }
  return false;
}

std::shared_ptr<RESTCGController_Delegate> RESTCGController::delegate() const {
  return d_->delegate.load().lock();
}
void RESTCGController::setDelegate(std::weak_ptr<RESTCGController_Delegate> delegate) {
  d_->delegate.store(std::move(delegate));
}

// ---- connection state -----------------------------------------------------------------------------

bool RESTCGController::isConnected() const { return d_->isConnected.load(); }

void RESTCGController::setIsConnected(bool connected) {
  if (d_->isConnected.exchange(connected) == connected) return;
  notifyObservers("isConnected");
  // The report reads the flag when it runs: two quick changes give two reports of the value
  // current at that time.
  didi::asyncMain([self = shared_from_this()] {
    auto delegate = self->delegate();
    if (!delegate) return;
    if (self->isConnected()) {
      delegate->cgDidConnect();
    } else {
      delegate->cgDidDisconnect();
    }
  });
}

bool RESTCGController::isConnecting() const { return d_->isConnecting.load(); }
void RESTCGController::setIsConnecting(bool connecting) {
  if (d_->isConnecting.exchange(connecting) != connecting) notifyObservers("isConnecting");
}
bool RESTCGController::isAuthenticated() const { return d_->isAuthenticated.load(); }
void RESTCGController::setIsAuthenticated(bool authenticated) {
  if (d_->isAuthenticated.exchange(authenticated) != authenticated) {
    notifyObservers("isAuthenticated");
  }
}
bool RESTCGController::isCompatible() const { return d_->isCompatible.load(); }
void RESTCGController::setIsCompatible(bool compatible) {
  if (d_->isCompatible.exchange(compatible) != compatible) notifyObservers("isCompatible");
}
std::string RESTCGController::authenticationToken() const { return d_->authenticationToken.load(); }
void RESTCGController::setAuthenticationToken(std::string token) {
  d_->authenticationToken.store(std::move(token));
  notifyObservers("authenticationToken");
}
std::string RESTCGController::serverVersion() const { return d_->serverVersion.load(); }
void RESTCGController::setServerVersion(std::string version) {
  d_->serverVersion.store(std::move(version));
  notifyObservers("serverVersion");
}

std::shared_ptr<OrbelClientWebSocket> RESTCGController::webSocket() const {
  std::lock_guard lock(d_->socketMutex);
  return d_->webSocket;
}

std::string RESTCGController::connectionStatusString() const {
  if (isConnecting()) return "Connecting";
  if (isConnected()) return isAuthenticated() ? "Connected" : "Invalid Password";
  if (isCompatible()) return "Not Connected";
  return "Can not connect. Remote Protocol versions are incompatible.";
}

// ---- the connection queue ---------------------------------------------------------------------------

void RESTCGController::connect() {
  const std::uint64_t disconnects = d_->disconnectRequests.load();
  d_->queue->async([self = shared_from_this(), disconnects] {
    // A disconnect asked for after this connect has given the socket up already: connecting
    // now would undo it.
    if (self->d_->disconnectRequests.load() != disconnects) return;
    self->connectTask();
    // A disconnect that came while the task ran may have missed the socket it installed.
    if (self->d_->disconnectRequests.load() != disconnects) self->cleanUpWebSocket();
  });
}

void RESTCGController::disconnect() {
  // The socket is given up here, on the caller's thread, not when the queue gets to the task: a
  // check queued before it may wait its whole idle time-out for a server that does not answer,
  // and the socket would go on dialling and reporting all that time.
  ++d_->disconnectRequests;
  cleanUpWebSocket();
  d_->queue->async([self = shared_from_this()] {
    self->cleanUpWebSocket();
    self->setIsConnected(false);
  });
}

void RESTCGController::checkServerVersion() {
  d_->queue->async([self = shared_from_this()] {
    didi::Error error;
    auto reply = self->JSONDictionaryAtRelativeURL(relativeURL({"version"}), &error);
    std::string version;
    if (!hasError(error) && reply) {
      if (auto* v = reply->if_contains("version"); v && v->is_string()) {
        version += std::string(v->get_string());
      }
      if (const auto build = didi::jsonInteger(reply->if_contains("build"))) {
        version += fmt::format(" ({})", didi::saturatingInt32(*build));
      }
    }
    self->setServerVersion(std::move(version));
  });
}

void RESTCGController::updateAuthenticationStatus() {
  d_->queue->async([self = shared_from_this()] {
    didi::Error error;
    auto reply = self->JSONDictionaryAtRelativeURL(
        relativeURL({"authenticate"}, {{"password", self->password()}}), &error);
    if (hasError(error)) return;  // a failed request says nothing about the password
    self->setIsAuthenticated(reply && truthValue(reply->if_contains("success")));
  });
}

// Connection queue.
void RESTCGController::connectTask() {
  const std::string host = hostName();
  const std::int32_t port = portNumber();
  auto socket = webSocket();
  const bool reusable = socket && socket->host() == host && socket->portNumber() == port &&
                        socket->path() == kGeneralPath && socket->protocol() == kGeneralProtocol;
  if (!reusable) {
    cleanUpWebSocket();
    setWebSocket(host.empty() ? nullptr : d_->factory(host, port, kGeneralPath, kGeneralProtocol));
    socket = webSocket();
  }
  if (socket && (socket->isConnecting() || socket->isConnected())) return;
  removeAllProjects();
  if (!socket) return;
  didi::consoleLogf("Start Connection to {}:{}", host, port);
  (void)socket->connectWithTimeout(kConnectTimeoutSeconds);
}

// Any thread. Installing a socket gives up the one installed before (taken out under the lock,
// so two callers never both give up, or both miss, the same socket).
void RESTCGController::setWebSocket(std::shared_ptr<OrbelClientWebSocket> socket) {
  std::shared_ptr<OrbelClientWebSocket> old;
  didi::Observation oldObservation;
  {
    std::lock_guard lock(d_->socketMutex);
    old = std::exchange(d_->webSocket, socket);
    oldObservation = std::move(d_->webSocketObservation);
  }
  if (!old && !socket) return;  // nothing installed, nothing to install
  giveUpSocket(std::move(old), std::move(oldObservation));
  if (!socket) {
    // Without a socket nothing is connecting: the status must not go on saying "Connecting"
    // after a stop. The copy is made on the main thread, after any copy already queued there.
    didi::asyncMain([weak = weak_from_this()] {
      if (auto self = weak.lock(); self && !self->webSocket()) self->setIsConnecting(false);
    });
  }
  if (socket) {
    socket->setDisplayName(kGeneralDisplayName);
    // The copy of the connecting flag is made on the main thread; the initial report copies it
    // once at once. A report that reaches the main thread after its socket was given up is
    // dropped like the socket's callbacks.
    std::weak_ptr<RESTCGController> weak = weak_from_this();
    std::weak_ptr<OrbelClientWebSocket> reporter = socket;
    auto observation = socket->addObserver(
        "isConnecting",
        [weak, reporter](const didi::Change&) {
          auto self = weak.lock();
          if (!self) return;
          didi::asyncMain([self, reporter] {
            const auto current = self->webSocket();
            if (!current || current != reporter.lock()) return;
            self->setIsConnecting(current->isConnecting());
          });
        },
        /*initial=*/true);
    socket->setDelegate(std::weak_ptr<OrbelClientWebSocketDelegate>(weak_from_this()));
    bool installed = false;
    {
      std::lock_guard lock(d_->socketMutex);
      installed = d_->webSocket == socket;
      if (installed) d_->webSocketObservation = std::move(observation);
    }
    // Given up by another thread (a disconnect) while it was being set up: that give-up may
    // have come before our observation and delegate, so undo them here.
    if (!installed) giveUpSocket(socket, std::move(observation));
  }
  notifyObservers("webSocket");
}

// Any thread: installing none gives the socket up (its reports stop reaching us, and it stops
// whatever it is doing) and changes no flag.
void RESTCGController::cleanUpWebSocket() { setWebSocket(nullptr); }

// ---- project list ---------------------------------------------------------------------------------

RESTCGController::ProjectList RESTCGController::projects() const {
  std::lock_guard lock(d_->listMutex);
  return d_->projects;
}

bool RESTCGController::isProjectListReloaded() const {
  return d_->reloadedOpening.load() == d_->openingCount.load();
}

void RESTCGController::resetProjects() {
  auto reply = JSONArrayAtRelativeURL(relativeURL({"projects"}));
  removeAllProjects();
  ProjectList fresh;
  if (reply) {
    for (const auto& element : *reply) {
      if (element.is_object()) fresh.push_back(CGProject::createWithJSONDictionary(element.get_object()));
    }
  }
  std::vector<std::size_t> indexes(fresh.size());
  for (std::size_t i = 0; i < indexes.size(); ++i) indexes[i] = i;
  insertProjectsAtIndexes(fresh, indexes);
}

void RESTCGController::removeAllProjects() {
  removeProjectsWhere([](std::size_t, const std::shared_ptr<CGProject>&) { return true; });
  removeAllPublishedProjects();
}

void RESTCGController::addProject(std::shared_ptr<CGProject> project) {
  std::size_t index;
  {
    std::lock_guard lock(d_->listMutex);
    index = d_->projects.size();
  }
  insertProjectsAtIndexes({std::move(project)}, {index});
}

void RESTCGController::insertProjectsAtIndexes(const ProjectList& projects,
                                               const std::vector<std::size_t>& indexes) {
  if (indexes.empty()) return;
  if (indexes.size() != projects.size()) {
    didi::consoleLogf("insertProjects: {} projects for {} indexes; nothing inserted",
                      projects.size(), indexes.size());
    return;
  }
  std::vector<std::size_t> inserted;
  {
    std::lock_guard lock(d_->listMutex);
    // Each index is the position after the insertion: inserting in ascending order of index
    // puts every project there. An index past the end appends.
    std::vector<std::size_t> order(projects.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return indexes[a] < indexes[b]; });
    for (std::size_t i : order) {
      const std::size_t at = std::min(indexes[i], d_->projects.size());
      d_->projects.insert(d_->projects.begin() + static_cast<std::ptrdiff_t>(at), projects[i]);
      inserted.push_back(at);
    }
    for (const auto& project : projects) {
      if (project->published()) addPublishedProject(project);
    }
    notifyObservers("projects", didi::ChangeKind::Insertion, inserted);
  }

  auto delegate = this->delegate();
  if (delegate && delegate->shouldTrackUpdatesByProject()) {
    for (const auto& project : projects) startTrackingProject(project);
  }
  if (delegate) delegate->cgProjectsDidChange();
  std::size_t total;
  {
    std::lock_guard lock(d_->listMutex);
    total = d_->projects.size();
  }
  didi::consoleLogf("adding {} projects (Total {})", indexes.size(), total);
}

// Gives a newly inserted project its items and its project update socket. Runs without the
// project list lock (the item request may take its 10 s).
void RESTCGController::startTrackingProject(const std::shared_ptr<CGProject>& project) {
  updateItemsForProject(*project);
  const auto uniqueID = project->uniqueID();
  if (!uniqueID || uniqueID->empty()) return;  // without an ID there is no channel to open
  // The ID is one path segment of the channel, encoded so that it cannot change the path.
  auto socket = d_->factory(hostName(), portNumber(),
                            "projects/" + didi::net::HttpClient::escape(*uniqueID) + "/update",
                            kProjectProtocol);
  if (!socket) return;
  {
    std::lock_guard lock(d_->listMutex);
    // The project may have left the list while its items were fetched: then it gets no socket.
    if (std::find(d_->projects.begin(), d_->projects.end(), project) == d_->projects.end()) return;
    project->setMainUpdateSocket(socket);
    d_->projectBySocket[socket.get()] = project;
  }
  socket->setDisplayName(fmt::format("MainUpdate Socket '{}'", project->name().value_or("")));
  socket->setDelegate(std::weak_ptr<OrbelClientWebSocketDelegate>(weak_from_this()));
  (void)socket->connectWithTimeout(kConnectTimeoutSeconds);
}

void RESTCGController::removeProjects(const ProjectList& projects) {
  std::set<const CGProject*> doomed;
  for (const auto& p : projects) doomed.insert(p.get());
  removeProjectsWhere([&](std::size_t, const std::shared_ptr<CGProject>& p) {
    return doomed.count(p.get()) != 0;
  });
}

void RESTCGController::removeProjectsAtIndexes(const std::vector<std::size_t>& indexes) {
  std::set<std::size_t> doomed(indexes.begin(), indexes.end());
  removeProjectsWhere([&](std::size_t i, const std::shared_ptr<CGProject>&) {
    return doomed.count(i) != 0;
  });
}

// The one removal path: picks the entries under the lock, closes their sockets and takes
// them out of both lists with the lock held, and tells the delegate after releasing it (a
// delegate may wait for the main thread, which may itself hold the lock in a reset).
void RESTCGController::removeProjectsWhere(
    const std::function<bool(std::size_t, const std::shared_ptr<CGProject>&)>& pick) {
  ProjectList removed;  // released after the lock, outside any callback
  std::size_t total = 0;
  {
    std::lock_guard lock(d_->listMutex);
    std::vector<std::size_t> indexes;
    for (std::size_t i = 0; i < d_->projects.size(); ++i) {
      if (pick(i, d_->projects[i])) indexes.push_back(i);
    }
    if (indexes.empty()) return;
    for (std::size_t i : indexes) {
      const auto& project = d_->projects[i];
      if (auto socket = project->mainUpdateSocket()) d_->projectBySocket.erase(socket.get());
      project->setMainUpdateSocket(nullptr);
      removePublishedProject(project);
    }
    for (auto it = indexes.rbegin(); it != indexes.rend(); ++it) {
      removed.push_back(std::move(d_->projects[*it]));
      d_->projects.erase(d_->projects.begin() + static_cast<std::ptrdiff_t>(*it));
    }
    notifyObservers("projects", didi::ChangeKind::Removal, indexes);
    total = d_->projects.size();
    didi::consoleLogf("removed {} projects (Total {})", indexes.size(), total);
  }
  if (auto delegate = this->delegate()) delegate->cgProjectsDidChange();
}

RESTCGController::ProjectList RESTCGController::projectsWithUniqueIDs(
    const std::vector<std::string>& uniqueIDs) const {
  std::set<std::string> wanted(uniqueIDs.begin(), uniqueIDs.end());
  ProjectList found;
  std::lock_guard lock(d_->listMutex);
  for (const auto& project : d_->projects) {
    auto id = project->uniqueID();
    if (id && wanted.count(*id)) found.push_back(project);
  }
  return found;
}

std::shared_ptr<CGProject> RESTCGController::projectWithWebSocket(
    const OrbelClientWebSocket* socket) const {
  if (socket == nullptr) return nullptr;
  std::lock_guard lock(d_->listMutex);
  auto it = d_->projectBySocket.find(socket);
  if (it == d_->projectBySocket.end()) return nullptr;
  auto project = it->second.lock();
  if (!project || project->mainUpdateSocket().get() != socket) return nullptr;
  return project;
}

// ---- published list ---------------------------------------------------------------------------------

void RESTCGController::addPublishedProject(const std::shared_ptr<CGProject>& project) {
  std::lock_guard lock(d_->listMutex);
  if (std::find(d_->published.begin(), d_->published.end(), project) != d_->published.end()) return;
  const std::size_t index = d_->published.size();
  d_->published.push_back(project);
  notifyObservers("publishedProjects", didi::ChangeKind::Insertion, {index});
}

void RESTCGController::removePublishedProject(const std::shared_ptr<CGProject>& project) {
  std::lock_guard lock(d_->listMutex);
  auto it = std::find(d_->published.begin(), d_->published.end(), project);
  if (it == d_->published.end()) return;
  const auto index = static_cast<std::size_t>(it - d_->published.begin());
  d_->published.erase(it);
  notifyObservers("publishedProjects", didi::ChangeKind::Removal, {index});
}

void RESTCGController::removeAllPublishedProjects() {
  std::lock_guard lock(d_->listMutex);
  d_->published.clear();
  notifyObservers("publishedProjects", didi::ChangeKind::Setting);
}

RESTCGController::ProjectList RESTCGController::publishedProjects() const {
  std::lock_guard lock(d_->listMutex);
  return d_->published;
}

// ---- socket callbacks -------------------------------------------------------------------------------

namespace {
void logSocket(const char* what, const OrbelClientWebSocketDelegate::Socket& socket) {
  didi::consoleLogf("Socket {} ({}) {}", socket->displayName(), socket->host(), what);
}
}  // namespace

bool RESTCGController::isGeneralSocket(const Socket& socket) const {
  return socket && socket == webSocket();
}

void RESTCGController::socketDidOpen(const Socket& socket) {
  logSocket("did open", socket);
  if (isGeneralSocket(socket)) {
    const std::uint64_t opening = ++d_->openingCount;
    setIsCompatible(true);
    setIsConnected(true);
    checkServerVersion();
    updateAuthenticationStatus();
    resetProjects();
    // Only the reload of the latest opening counts: a reload overtaken by a newer opening
    // leaves the flag to that one.
    std::uint64_t expected = d_->reloadedOpening.load();
    while (expected < opening && !d_->reloadedOpening.compare_exchange_weak(expected, opening)) {
    }
    notifyObservers("projectListReloaded");
    return;
  }
  if (auto project = projectWithWebSocket(socket.get())) {
    // A report the server sent while this socket was still opening reached nobody; the refresh
    // may therefore change what the owner shows, and the owner must hear of it like a report.
    const bool wasPlaying = project->isPlaying();
    const auto textsBefore = publishedTexts(*project);
    updatePlaybackStatusForProject(*project);
    updateItemsForProject(*project);
    reportPlayingChange(project, wasPlaying);
    reportTextChange(project, textsBefore);
  }
}

void RESTCGController::socketCouldNotOpen(const Socket& socket) {
  logSocket("could not open", socket);
  if (!isGeneralSocket(socket)) return;
  setIsConnected(false);
  // Checked again when the report runs: a socket given up meanwhile (a disconnect, a new host)
  // is not heard from. Held weakly: this task must not keep a given-up socket alive.
  didi::asyncMain([self = shared_from_this(), weakSocket = std::weak_ptr(socket)] {
    if (!self->isGeneralSocket(weakSocket.lock())) return;
    if (auto delegate = self->delegate()) delegate->cgDidNotConnect();
  });
}

void RESTCGController::socketDoesNotSupportProtocol(const Socket& socket) {
  didi::consoleLogf("Socket {} ({}) does not support protocol '{}'", socket->displayName(),
                    socket->host(), socket->protocol());
  setIsCompatible(false);
}

void RESTCGController::socketDidClose(const Socket& socket) {
  logSocket("did close", socket);
  if (isGeneralSocket(socket)) setIsConnected(false);
}

void RESTCGController::socketDidLoseConnection(const Socket& socket) {
  logSocket("did lose Connection", socket);
  if (isGeneralSocket(socket)) setIsConnected(false);
}

void RESTCGController::socketDidAutomaticallyReconnect(const Socket& socket) {
  logSocket("did Automatically Reconnect", socket);
  socketDidOpen(socket);
}

void RESTCGController::socketDidReceiveEvent(const Socket& socket,
                                             const boost::json::object& event) {
  const auto* type = event.if_contains("type");
  if (type == nullptr || !type->is_string()) return;
  if (isGeneralSocket(socket)) {
    if (type->get_string() != "project") return;
    const auto* kind = event.if_contains("kind");
    if (kind == nullptr || !kind->is_string()) return;
    std::vector<std::string> ids;
    if (const auto* list = event.if_contains("uniqueIDs"); list && list->is_array()) {
      for (const auto& id : list->get_array()) {
        if (id.is_string()) ids.emplace_back(id.get_string());
      }
    }
    const auto k = kind->get_string();
    const bool remove = k == "removal" || k == "replacement";
    const bool insert = k == "insertion" || k == "setting" || k == "replacement";
    if (remove) removeProjects(projectsWithUniqueIDs(ids));
    if (insert && !ids.empty()) {
      auto fetched = getProjectsWithUniqueIDs(ids);
      std::vector<std::size_t> indexes(fetched.size());
      for (std::size_t i = 0; i < indexes.size(); ++i) indexes[i] = i;
      insertProjectsAtIndexes(fetched, indexes);
    }
    return;
  }

  if (socket->protocol() != kProjectProtocol) return;
  auto project = projectWithWebSocket(socket.get());
  if (!project) return;
  const auto* changes = event.if_contains("changes");
  if (changes == nullptr || !changes->is_object()) return;
  if (type->get_string() == "project property") {
    for (const auto& [key, value] : changes->get_object()) {
      if (key == "status") {
        const bool wasPlaying = project->isPlaying();
        if (value.is_string()) project->setStatusString(std::string(value.get_string()));
        else if (value.is_null()) project->setStatusString(std::nullopt);
        reportPlayingChange(project, wasPlaying);
      } else if (key == "published") {
        project->setPublished(truthValue(&value));
        {
          std::lock_guard lock(d_->listMutex);
          // A project that has left the list meanwhile must not come back into the published list.
          const bool listed =
              std::find(d_->projects.begin(), d_->projects.end(), project) != d_->projects.end();
          if (project->published() && listed) addPublishedProject(project);
          else removePublishedProject(project);
        }
        if (auto delegate = this->delegate()) delegate->cgProjectsDidChange();
      }
    }
  } else if (type->get_string() == "item property") {
    const auto* itemID = event.if_contains("itemUniqueID");
    if (itemID == nullptr || !itemID->is_string()) return;
    if (auto item = project->itemWithUniqueID(std::string(itemID->get_string()))) {
      const auto textsBefore = publishedTexts(*project);
      item->updateWithDictionary(changes->get_object());
      reportTextChange(project, textsBefore);
    }
  }
}

// The owner shows whether a project plays: tell it when that changes, whatever changed it (a
// report, or the refresh when the project's socket opens), so what it shows follows the server
// at once instead of at the next change of the list.
void RESTCGController::reportPlayingChange(const std::shared_ptr<CGProject>& project,
                                           bool wasPlaying) {
  const bool playing = project->isPlaying();
  if (playing == wasPlaying) return;
  auto delegate = this->delegate();
  if (!delegate) return;
  if (playing) {
    delegate->cgProjectDidStart(project);
  } else {
    delegate->cgProjectDidStop(project);
  }
}

RESTCGController::TextFieldTexts RESTCGController::publishedTexts(const CGProject& project) {
  TextFieldTexts texts;
  const auto items = project.publishedItems();  // held for the whole loop
  for (const auto& item : *items) {
    if (item->isTextField()) texts.emplace_back(item->name(), item->currentValue());
  }
  return texts;
}

// The owner shows the published text fields of published projects: a new text, or a field
// that appeared or went, changes what it shows.
void RESTCGController::reportTextChange(const std::shared_ptr<CGProject>& project,
                                        const TextFieldTexts& before) {
  if (!project->published() || publishedTexts(*project) == before) return;
  auto delegate = this->delegate();
  auto name = project->name();
  if (delegate && name) delegate->cgTextFieldsDidChangeForProjectWithName(*name);
}

// ---- commands -------------------------------------------------------------------------------------

std::shared_ptr<CGProject> RESTCGController::projectWithName(const std::string& name) const {
  std::lock_guard lock(d_->listMutex);
  for (const auto& project : d_->projects) {
    if (project->name() == name) return project;
  }
  return nullptr;
}

std::shared_ptr<CGProject> RESTCGController::projectWithUniqueID(const std::string& uniqueID) const {
  std::lock_guard lock(d_->listMutex);
  for (const auto& project : d_->projects) {
    if (project->uniqueID() == uniqueID) return project;
  }
  return nullptr;
}

std::optional<std::string> RESTCGController::projectStateWithName(const std::string& name) const {
  auto project = projectWithName(name);
  return project ? project->statusString() : std::nullopt;
}

bool RESTCGController::isProjectWithNamePlaying(const std::string& name) const {
  auto project = projectWithName(name);
  return project && project->isPlaying();
}

bool RESTCGController::isProjectWithNameStopped(const std::string& name) const {
  auto project = projectWithName(name);
  return project && project->isStopped();
}

bool RESTCGController::startProject(const std::shared_ptr<CGProject>& project) {
  return sendProjectRequest("play", "start", project);
}
bool RESTCGController::pauseProject(const std::shared_ptr<CGProject>& project) {
  return sendProjectRequest("pause", "pause", project);
}
bool RESTCGController::stopProject(const std::shared_ptr<CGProject>& project) {
  return sendProjectRequest("stop", "stop", project);
}

void RESTCGController::logFailure(const std::string& line) {
  if (auto delegate = this->delegate()) {
    delegate->writeStringToTechnicalLog(line, /*isProblem=*/true, /*logLevel=*/1,
                                        /*notifyUser=*/true);
  }
}

bool RESTCGController::sendProjectRequest(const std::string& actionWord,
                                          const std::string& actionName,
                                          const std::shared_ptr<CGProject>& project) {
  std::optional<std::string> errorText;
  bool success = false;
  if (!isConnected()) {
    errorText = kNotConnected;
  } else if (!project) {
    errorText = kProjectNotOpen;
  } else if (const auto uniqueID = project->uniqueID(); !uniqueID || uniqueID->empty()) {
    // "projects//play" is no request for this project: send nothing (and no password).
    errorText = kProjectHasNoUniqueID;
  } else {
    success = sendRequest(relativeURL({"projects", *uniqueID, actionWord},
                                      {{"password", password()}}),
                          &errorText);
  }
  if (errorText) {
    const std::string name = project ? project->name().value_or("") : std::string("(none)");
    logFailure(fmt::format("CG3Plugin: Failed to {} project '{}' Error:'{}'", actionName, name,
                           *errorText));
  }
  return success;
}

bool RESTCGController::sendRequest(const std::string& relativeURL,
                                   std::optional<std::string>* errorString) {
  didi::Error error;
  auto reply = JSONDictionaryAtRelativeURL(relativeURL, &error);
  std::optional<boost::json::value> replyValue;
  if (reply) replyValue = boost::json::value(std::move(*reply));
  auto text = errorStringFromCGServerResponse(
      replyValue, hasError(error) ? std::optional<didi::Error>(error) : std::nullopt);
  if (errorString) *errorString = text;
  return !text.has_value();
}

std::optional<std::string> RESTCGController::errorStringFromCGServerResponse(
    const std::optional<boost::json::value>& response, const std::optional<didi::Error>& error) {
  if (response) {
    if (response->is_object()) {
      const auto& object = response->get_object();
      if (truthValue(object.if_contains("success"))) return std::nullopt;
      if (const auto* message = object.if_contains("error")) {
        if (message->is_string()) return std::string(message->get_string());
        return boost::json::serialize(*message);
      }
    }
    return boost::json::serialize(*response);
  }
  if (error) return error->localizedDescription;
  return std::string(kNoResponse);
}

bool RESTCGController::setValue(const std::string& value, const std::string& textFieldName,
                                const std::string& projectName) {
  auto project = projectWithName(projectName);
  auto item = project ? project->publishedItemWithName(textFieldName) : nullptr;
  std::optional<std::string> errorText;
  if (!isConnected()) {
    errorText = kNotConnected;
  } else if (!project) {
    errorText = kProjectNotOpen;
  } else if (!item) {
    errorText = kItemNotInProject;
  } else if (const auto projectID = project->uniqueID(); !projectID || projectID->empty()) {
    errorText = kProjectHasNoUniqueID;
  } else if (const auto itemID = item->uniqueID(); !itemID || itemID->empty()) {
    errorText = kItemHasNoUniqueID;
  } else {
    boost::json::object body;
    body["text"] = value;
    didi::Error error;
    auto reply = putObject(body,
                           relativeURL({"projects", *projectID, "items", *itemID},
                                       {{"password", password()}}),
                           nullptr, &error);
    errorText = errorStringFromCGServerResponse(
        reply, hasError(error) ? std::optional<didi::Error>(error) : std::nullopt);
  }
  if (errorText) {
    logFailure(fmt::format("CG3Plugin: Failed to setValue:{} to textField:{} in project:{} Error:'{}'",
                           value, textFieldName, projectName, *errorText));
    return false;
  }
  return true;
}

bool RESTCGController::setValueForTextFieldWithName(const std::string& value,
                                                    const std::string& name) {
  auto parts = splitAtSpaces(name);
  if (parts.size() != 2) return false;
  return setValue(value, parts[1], parts[0]);
}

std::optional<std::string> RESTCGController::valueForTextFieldAttributeWithName(
    const std::string& name) const {
  auto parts = splitAtSpaces(name);
  if (parts.size() != 2) return std::string();
  auto project = projectWithName(parts[0]);
  if (!project) return std::string();
  auto item = project->publishedItemWithName(parts[1]);
  if (!item) return std::string();
  return item->currentValue();
}

void RESTCGController::resetValuesToDefaults() {
  auto delegate = this->delegate();
  if (!delegate) return;
  // Held for the whole pass: the list cannot change under the requests. Nothing that the
  // main thread waits for takes this lock (see removeProjectsWhere).
  std::lock_guard lock(d_->listMutex);
  const ProjectList snapshot = d_->published;
  for (const auto& project : snapshot) {
    auto name = project->name();
    if (!name) continue;
    auto state = delegate->defaultStateForProjectWithName(*name);
    if (!state) continue;
    if (*state) {
      (void)startProject(project);
    } else {
      (void)stopProject(project);
    }
  }
}

std::vector<std::string> RESTCGController::availableAndPublishedProjectNames() const {
  std::vector<std::string> names;
  for (const auto& project : publishedProjects()) {
    if (auto name = project->name()) names.push_back(std::move(*name));
  }
  return names;
}

std::vector<std::string> RESTCGController::availableTextFieldNamesInPublishedProjects() const {
  std::vector<std::string> names;
  for (const auto& project : publishedProjects()) {
    auto projectName = project->name();
    if (!projectName) continue;
    // The snapshot is held for the whole loop (a range over *temporary would dangle).
    const auto items = project->publishedItems();
    for (const auto& item : *items) {
      if (!item->isTextField()) continue;
      names.push_back(*projectName + " " + item->name().value_or(""));
    }
  }
  return names;
}

bool RESTCGController::authenticateWithPassword(const std::string& password) {
  auto reply = JSONDictionaryAtRelativeURL(relativeURL({"unlock"}, {{"password", password}}));
  if (!reply || !truthValue(reply->if_contains("success"))) return false;
  std::string token;
  if (const auto* t = reply->if_contains("token"); t && t->is_string()) token = t->get_string();
  setAuthenticationToken(std::move(token));
  setIsAuthenticated(true);
  return true;
}
