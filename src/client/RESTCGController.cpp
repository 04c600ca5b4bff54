#include "client/RESTCGController.h"

#include <algorithm>
#include <variant>

#include <fmt/format.h>

#include "model/CGProject.h"
#include "net/HttpClient.h"
#include "net/WebSocketFactory.h"
#include "platform/ConsoleLog.h"
#include "platform/JsonText.h"
#include "platform/NumberParsing.h"
#include "platform/StringComponents.h"

// The controller itself: creation and teardown, its settings, the project list kept current by
// the update sockets (the list changes and the delegate calls they lead to, the update events,
// the project update sockets), and the entry points of the commands. The connection (the
// general update socket, its checks and flags) is in RESTCGController+Connection.cpp.

namespace {

constexpr const char* kProjectProtocol = "v1.1.CGProjectMainUpdates";
constexpr std::int32_t kFallbackPort = 2001;

}  // namespace

// ---- creation and teardown ----------------------------------------------------------------------

std::shared_ptr<RESTCGController> RESTCGController::create(
    OrbelClientWebSocket::Factory factory, std::shared_ptr<didi::net::HttpTransport> http) {
  if (!factory) factory = didi::net::defaultWebSocketFactory();
  if (!http) {
    // The process's client lives as long as the process: held without owning it.
    http = std::shared_ptr<didi::net::HttpTransport>(std::shared_ptr<void>(),
                                                     &didi::net::HttpClient::shared());
  }
  return std::shared_ptr<RESTCGController>(
      new RESTCGController(std::move(factory), std::move(http)));
}

RESTCGController::RESTCGController(OrbelClientWebSocket::Factory factory,
                                   std::shared_ptr<didi::net::HttpTransport> http)
    : factory_(std::move(factory)),
      http_(std::move(http)),
      rest_([this] { return connectionEndpoint(); }, http_.get()),
      // The list's notifications are ours; they are sent with the project list lock held.
      projectList_(
          [this](const std::string& key, didi::ChangeKind kind, std::vector<std::size_t> indexes) {
            notifyObservers(key, kind, std::move(indexes));
          }),
      commands_(
          rest_, projectList_, [this] { return commandsOpen_.load(); },
          [this] { return delegate(); }),
      queue_(std::make_unique<didi::SerialQueue>(kConnectionQueueLabel, kConnectionThreadName)),
      freedMemory_(
          didi::TimerScheduler::system(),
          [this](std::function<void()> trim) { queue_->async(std::move(trim)); },
          std::chrono::seconds(1), didi::trimMallocArenas) {
  declareDependentKey(Key::connectionStatusString, {Key::isConnecting, Key::isConnected,
                                                    Key::isAuthenticated, Key::isCompatible});
}

RESTCGController::~RESTCGController() {
  // Every queued task holds the controller, so nothing queued is waiting when this runs.
  hostName_.store({});
  password_.store({});
  authenticationToken_.store({});
  delegate_.store({});  // nobody hears of the teardown
  serverVersion_.store({});
  removeAllProjects();  // closes the project update sockets, empties the published list
  giveUpWebSocketAtTeardown();
  freedMemory_.shutdown();  // it posts to the queue
  // The queue's destructor copes with running on its own thread (when a queued task held the
  // last reference to this controller).
  queue_.reset();
}

// ---- settings -----------------------------------------------------------------------------------

std::string RESTCGController::hostName() const {
  return hostName_.load();
}
void RESTCGController::setHostName(std::string hostName) {
  hostName_.store(std::move(hostName));
  notifyObservers(Key::hostName);
}
std::int32_t RESTCGController::portNumber() const {
  return portNumber_.load();
}
void RESTCGController::setPortNumber(std::int32_t port) {
  portNumber_.store(port);
  notifyObservers(Key::portNumber);
}
std::string RESTCGController::password() const {
  return password_.load();
}
void RESTCGController::setPassword(std::string password) {
  password_.store(std::move(password));
  notifyObservers(Key::password);
}
std::string RESTCGController::fallbackPassword() const {
  return fallbackPassword_.load();
}
void RESTCGController::setFallbackPassword(std::string password) {
  fallbackPassword_.store(std::move(password));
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

RESTCommands::Settings RESTCGController::connectionEndpoint() const {
  auto endpoint = endpoint_.load();
  return endpoint ? std::move(*endpoint)
                  : RESTCommands::Settings{hostName(), portNumber(), password()};
}

std::shared_ptr<RESTCGController_Delegate> RESTCGController::delegate() const {
  return delegate_.load().lock();
}
void RESTCGController::setDelegate(std::weak_ptr<RESTCGController_Delegate> delegate) {
  delegate_.store(std::move(delegate));
}

// ---- project list -------------------------------------------------------------------------------
// The list changes under its own lock and sends its observer notifications with the lock held;
// the delegate is told here, after the lock is released: a delegate may wait for the main
// thread, which may itself hold the lock in a reset (resetValuesToDefaults).

RESTCGController::Projects RESTCGController::projects() const {
  return projectList_.projects();
}

bool RESTCGController::isProjectListReloaded() const {
  return reloadedOpening_.load() == openingCount_.load();
}

void RESTCGController::resetProjects() {
  auto reply = rest_.JSONArrayAtRelativeURL(RESTCommands::relativeURL({"projects"}));
  removeAllProjects();
  Projects fresh;
  if (reply) {
    for (const auto& element : *reply) {
      if (element.is_object()) {
        fresh.push_back(CGProject::createWithJSONDictionary(element.get_object()));
      }
    }
  }
  insertProjectsInFront(fresh);
  // The reply and the records it replaced are freed; the item refreshes that follow, as each
  // project's channel opens, note themselves too, so the memory goes back after the last.
  freedMemory_.note();
}

void RESTCGController::removeAllProjects() {
  didRemoveProjects(projectList_.removeAll());
  projectList_.removeAllPublished();
  freedMemory_.note();
}

void RESTCGController::addProject(std::shared_ptr<CGProject> project) {
  const std::size_t index = projectList_.count();
  insertProjectsAtIndexes({std::move(project)}, {index});
}

// Positions 0 to count - 1: the projects go in front, in their order.
void RESTCGController::insertProjectsInFront(const Projects& projects) {
  std::vector<std::size_t> indexes(projects.size());
  for (std::size_t i = 0; i < indexes.size(); ++i) indexes[i] = i;
  insertProjectsAtIndexes(projects, indexes);
}

void RESTCGController::insertProjectsAtIndexes(const Projects& projects,
                                               const std::vector<std::size_t>& indexes) {
  if (projectList_.insert(projects, indexes).empty()) return;
  auto delegate = this->delegate();
  if (delegate && delegate->shouldTrackUpdatesByProject()) {
    for (const auto& project : projects) startTrackingProject(project);
  }
  if (delegate) delegate->cgProjectsDidChange();
  didi::consoleLogf("adding {} projects (Total {})", indexes.size(), projectList_.count());
}

// Gives a newly inserted project its items and its project update socket. Runs without the
// project list lock (the item request may take its 10 s).
void RESTCGController::startTrackingProject(const std::shared_ptr<CGProject>& project) {
  rest_.updateItemsForProject(*project);
  freedMemory_.note();
  const auto uniqueID = project->uniqueID();
  if (!uniqueID || uniqueID->empty()) return;  // without an ID there is no channel to open
  // The ID is one path segment of the channel, encoded so that it cannot change the path.
  const auto endpoint = connectionEndpoint();
  auto socket = factory_(endpoint.hostName, endpoint.portNumber,
                         "projects/" + didi::net::HttpClient::escape(*uniqueID) + "/update",
                         kProjectProtocol);
  if (!socket) return;
  // The project may have left the list while its items were fetched: then it gets no socket.
  if (!projectList_.attachSocket(project, socket)) return;
  socket->setDisplayName(fmt::format("MainUpdate Socket '{}'", project->name().value_or("")));
  socket->setDelegate(std::weak_ptr<OrbelClientWebSocketDelegate>(weak_from_this()));
  (void)socket->connectWithTimeout(kConnectTimeoutSeconds);
}

void RESTCGController::removeProjects(const Projects& projects) {
  didRemoveProjects(projectList_.remove(projects));
}

void RESTCGController::removeProjectsAtIndexes(const std::vector<std::size_t>& indexes) {
  didRemoveProjects(projectList_.removeAtIndexes(indexes));
}

// After a removal, with the lock released (the removed records are released by the caller,
// after this call, outside any callback).
void RESTCGController::didRemoveProjects(const Projects& removed) {
  if (removed.empty()) return;
  if (auto delegate = this->delegate()) delegate->cgProjectsDidChange();
}

RESTCGController::Projects RESTCGController::projectsWithUniqueIDs(
    const std::vector<std::string>& uniqueIDs) const {
  return projectList_.projectsWithUniqueIDs(uniqueIDs);
}

std::shared_ptr<CGProject> RESTCGController::projectWithWebSocket(
    const OrbelClientWebSocket* socket) const {
  return projectList_.projectWithSocket(socket);
}

// ---- published list -----------------------------------------------------------------------------

void RESTCGController::addPublishedProject(const std::shared_ptr<CGProject>& project) {
  projectList_.addPublished(project);
}
void RESTCGController::removePublishedProject(const std::shared_ptr<CGProject>& project) {
  projectList_.removePublished(project);
}
void RESTCGController::removeAllPublishedProjects() {
  projectList_.removeAllPublished();
}
RESTCGController::Projects RESTCGController::publishedProjects() const {
  return projectList_.published();
}

// ---- update events ------------------------------------------------------------------------------
// On the callback thread of the socket that reported (one socket's callbacks never overlap).

void RESTCGController::socketDidReceiveEvent(const Socket& socket,
                                             const boost::json::object& event) {
  if (isGeneralSocket(socket)) {
    if (const auto change = UpdateEventDecoder::decodeGeneralEvent(event)) {
      applyProjectListChange(*change);
    }
    return;
  }
  if (!socket || socket->protocol() != kProjectProtocol) return;
  const auto change = UpdateEventDecoder::decodeProjectEvent(event);
  if (!change) return;
  if (auto project = projectWithWebSocket(socket.get())) applyProjectChange(project, *change);
}

void RESTCGController::applyProjectListChange(const UpdateEventDecoder::ProjectListChange& change) {
  if (change.removesProjects) removeProjects(projectsWithUniqueIDs(change.uniqueIDs));
  if (change.insertsProjects) {
    insertProjectsInFront(rest_.getProjectsWithUniqueIDs(change.uniqueIDs));
  }
}

void RESTCGController::applyProjectChange(const std::shared_ptr<CGProject>& project,
                                          const UpdateEventDecoder::ProjectChange& change) {
  using Decoder = UpdateEventDecoder;
  if (const auto* properties = std::get_if<Decoder::ProjectPropertyChanges>(&change)) {
    for (const auto& property : properties->changes) {
      if (const auto* status = std::get_if<Decoder::StatusChange>(&property)) {
        const bool wasPlaying = project->isPlaying();
        project->setStatusString(status->status);
        reportPlayingChange(project, wasPlaying);
      } else if (const auto* published = std::get_if<Decoder::PublishedChange>(&property)) {
        applyPublished(project, published->published);
      }
    }
  } else if (const auto* itemChange = std::get_if<Decoder::ItemPropertyChange>(&change)) {
    if (auto item = project->itemWithUniqueID(itemChange->itemUniqueID)) {
      const auto textsBefore = publishedTexts(*project);
      item->updateWithDictionary(itemChange->changes);
      reportTextChange(project, textsBefore);
    }
  }
}

// A project update socket opened (or reopened by itself).
void RESTCGController::projectSocketDidOpen(const Socket& socket) {
  auto project = projectWithWebSocket(socket.get());
  if (!project) return;
  // A report the server sent while this socket was still opening reached nobody; the refresh
  // may therefore change what the owner shows, and the owner must hear of it like a report.
  // That includes the published flag: a project published or withdrawn while its channel was
  // opening would otherwise keep its old place in the published list until the next reload.
  const bool wasPlaying = project->isPlaying();
  const auto textsBefore = publishedTexts(*project);
  const auto published = rest_.updatePlaybackStatusForProject(*project);
  rest_.updateItemsForProject(*project);
  freedMemory_.note();  // the items replaced, one project of many opening
  if (published && *published != project->published()) applyPublished(project, *published);
  reportPlayingChange(project, wasPlaying);
  reportTextChange(project, textsBefore);
}

void RESTCGController::applyPublished(const std::shared_ptr<CGProject>& project, bool published) {
  project->setPublished(published);
  projectList_.updatePublished(project);
  if (auto delegate = this->delegate()) delegate->cgProjectsDidChange();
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

// The owner shows the published text fields of published projects: a new text changes one
// thing it shows (told per field), a field that appeared or went changes the list of what it
// shows (told once for the project).
void RESTCGController::reportTextChange(const std::shared_ptr<CGProject>& project,
                                        const TextFieldTexts& before) {
  if (!project->published()) return;
  const auto after = publishedTexts(*project);
  if (after == before) return;
  auto delegate = this->delegate();
  if (!delegate) return;
  const bool sameFields =
      after.size() == before.size() &&
      std::equal(after.begin(), after.end(), before.begin(),
                 [](const auto& a, const auto& b) { return a.first && a.first == b.first; });
  if (sameFields) {
    for (std::size_t i = 0; i < after.size(); ++i) {
      if (after[i].second != before[i].second)
        delegate->cgTextOfFieldDidChange(project, *after[i].first);
    }
    return;
  }
  if (auto name = project->name()) delegate->cgTextFieldsDidChangeForProjectWithName(*name);
}

// ---- lookups and commands -----------------------------------------------------------------------
// The commands are ProjectCommands'; the controller is their entry point.

std::shared_ptr<CGProject> RESTCGController::projectWithName(const std::string& name) const {
  return projectList_.projectWithName(name);
}

std::shared_ptr<CGProject> RESTCGController::projectWithUniqueID(
    const std::string& uniqueID) const {
  return projectList_.projectWithUniqueID(uniqueID);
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

void RESTCGController::setFailureLineQualifier(std::string qualifier) {
  commands_.setFailureLineQualifier(std::move(qualifier));
}

bool RESTCGController::startProject(const std::shared_ptr<CGProject>& project) {
  return commands_.startProject(project);
}
bool RESTCGController::pauseProject(const std::shared_ptr<CGProject>& project) {
  return commands_.pauseProject(project);
}
bool RESTCGController::stopProject(const std::shared_ptr<CGProject>& project) {
  return commands_.stopProject(project);
}
bool RESTCGController::sendProjectRequest(const std::string& actionWord,
                                          const std::string& actionName,
                                          const std::shared_ptr<CGProject>& project) {
  return commands_.sendProjectRequest(actionWord, actionName, project);
}
bool RESTCGController::sendRequest(const std::string& relativeURL,
                                   std::optional<std::string>* errorString) {
  return commands_.sendRequest(relativeURL, errorString);
}
std::optional<std::string> RESTCGController::errorStringFromCGServerResponse(
    const std::optional<boost::json::value>& response, const std::optional<didi::Error>& error) {
  return ProjectCommands::errorStringFromCGServerResponse(response, error);
}

bool RESTCGController::setValue(const std::string& value, const std::string& textFieldName,
                                const std::string& projectName) {
  return commands_.setValue(value, textFieldName, projectName);
}
bool RESTCGController::setValue(const std::string& value, const std::string& textFieldName,
                                const std::shared_ptr<CGProject>& project) {
  return commands_.setValue(value, textFieldName, project);
}
bool RESTCGController::setValueForTextFieldWithName(const std::string& value,
                                                    const std::string& name) {
  const auto parts = didi::componentsSeparatedBy(name, ' ');
  if (parts.size() != 2) return false;
  return setValue(value, parts[1], parts[0]);
}
std::optional<std::string> RESTCGController::valueForTextFieldAttributeWithName(
    const std::string& name) const {
  return commands_.valueForTextFieldAttributeWithName(name);
}

void RESTCGController::resetValuesToDefaults(
    const std::function<bool(const std::string& name)>& leaveAlone) {
  commands_.resetValuesToDefaults(leaveAlone);
}
std::vector<std::string> RESTCGController::availableAndPublishedProjectNames() const {
  return commands_.availableAndPublishedProjectNames();
}
std::vector<std::string> RESTCGController::availableTextFieldNamesInPublishedProjects() const {
  return commands_.availableTextFieldNamesInPublishedProjects();
}
