#include "plugin/VerantoCG3DidiPlugin.h"

#include <unordered_map>
#include <utility>

#include <boost/json/array.hpp>
#include <boost/json/serialize.hpp>

#include "host/VerantoDidiPluginProtocol_Delegate.h"
#include "model/CGProject.h"
#include "platform/ConsoleLog.h"
#include "platform/JsonText.h"
#include "platform/MainThread.h"

namespace json = boost::json;

// ---- creation and teardown ------------------------------------------------------------------

struct VerantoCG3DidiPlugin::CreateTag {};

VerantoCG3DidiPlugin::VerantoCG3DidiPlugin(const CreateTag&, std::optional<didi::Bundle> bundle)
    : bundle_(std::move(bundle)) {
  projectsDefaultStates_.store(std::make_shared<const DefaultStates>());
}

std::shared_ptr<VerantoCG3DidiPlugin> VerantoCG3DidiPlugin::create(
    std::optional<didi::Bundle> bundle) {
  return create(std::move(bundle), Dependencies{});
}

std::shared_ptr<VerantoCG3DidiPlugin> VerantoCG3DidiPlugin::create(
    std::optional<didi::Bundle> bundle, Dependencies dependencies) {
  auto plugin = std::make_shared<VerantoCG3DidiPlugin>(CreateTag{}, std::move(bundle));
  plugin->settingsViewFactory_ = std::move(dependencies.settingsView);
  plugin->webSockets_ = std::move(dependencies.webSockets);
  plugin->http_ = std::move(dependencies.http);
  plugin->cgController_ = RESTCGController::create(plugin->webSockets_, plugin->http_);
  plugin->comingNextCountdown_ =
      std::make_unique<ComingNextCountdown>(plugin, std::move(dependencies.countdownClock));
  plugin->attributes_ = std::make_unique<PluginAttributes>(plugin->pluginName_, *plugin,
                                                           *plugin->comingNextCountdown_);
  // The controller holds its delegate weakly: work it still runs after the host has dropped the
  // plug-in finds no delegate instead of a destroyed one.
  plugin->cgController_->setDelegate(plugin->weak_from_this());
  // Told on the reloading thread once a connection's project list is loaded; only hops to the
  // main thread, never waits there (the reloading thread may hold the project list lock).
  std::weak_ptr<VerantoCG3DidiPlugin> weak = plugin;
  plugin->projectListReloadedObservation_ = plugin->cgController_->addObserver(
      RESTCGController::Key::projectListReloaded, [weak](const didi::Change&) {
        didi::asyncMain([weak] {
          if (auto self = weak.lock()) {
            self->runPendingDefaultReset();
            self->updateTableSource();  // the main server's list is there again
          }
        });
      });
  return plugin;
}

VerantoCG3DidiPlugin::~VerantoCG3DidiPlugin() {
  // Waits for no tick: a tick under way holds this object, so the destructor runs either while
  // none is (on the host's thread) or on that tick's own thread once it has returned. The stop
  // requests of a countdown on air go out on its queue and hold the controller until they are
  // through, so they reach the server before the controller's teardown closes the connection,
  // and this thread does not wait for them. (No countdown only when create() failed before
  // making it.)
  if (comingNextCountdown_) comingNextCountdown_->stopComingNextTimer();
  projectListReloadedObservation_.reset();
  // The countdown's stops are relayed to the backup too: the pair (and its relays) is let go by
  // the backup's closing, once they are through.
  if (auto backup = backup_.exchange(nullptr)) {
    auto countdownRequests =
        comingNextCountdown_ ? comingNextCountdown_->requestsGoingOut() : nullptr;
    auto controller = backup->controller();
    controller->disconnect(
        [backup = std::move(backup), countdownRequests](didi::WorkInFlight::Deadline deadline) {
          if (countdownRequests) countdownRequests->waitUntilNone(deadline);
          backup->relayToBackup().commandsGoingOut()->waitUntilNone(deadline);
        });
  }
  // The page stops observing the controller here, on this thread. The page itself (its
  // widgets) goes on the main thread, where it lives, and always from a task of its own, also
  // when this runs on the main thread: the plug-in's last reference may be dropped inside one of
  // the page's own event handlers (a table cell asking for its default state), and deleting the
  // page's widgets there would pull them out from under that handler.
  if (auto page = settingsViewController_.exchange(nullptr)) {
    page->setCgController(nullptr);
    page->setBackupController(nullptr);
    didi::asyncMain([page = std::move(page)]() mutable { page.reset(); });
  }
  // The controller goes with the members: its teardown closes its sockets. Tasks it has still
  // queued keep it alive, but they reach this object only through the expired weak reference.
}

// ---- lifecycle and settings ----------------------------------------------------------------

std::int32_t VerantoCG3DidiPlugin::startAndSetCurrentValuesToDefaults(bool setValuesToDefaults) {
  startCommunication();
  setValuesToDefaults_ = setValuesToDefaults;
  if (!setValuesToDefaults) pendingDefaultReset_ = false;
  return 0;
}

void VerantoCG3DidiPlugin::stop() {
  // The countdown ends first and its stop requests go out on its queue; the disconnect lets
  // them (and any step a tick is still sending) through before it closes the connection,
  // waiting at most the request timeout for a server that does not answer. This thread
  // returns at once, and the status says "Not Connected" from now on.
  comingNextCountdown_->stopComingNextTimer();
  const auto countdownRequests = comingNextCountdown_->requestsGoingOut();
  const auto backup = backup_.load();
  // Each server's closing waits for the commands relayed to it as well (the countdown's stops
  // go to one and are relayed to the other).
  const auto toMain = backup ? backup->relayToMain().commandsGoingOut() : nullptr;
  cgController_->disconnect([countdownRequests, toMain](didi::WorkInFlight::Deadline deadline) {
    countdownRequests->waitUntilNone(deadline);
    if (toMain) toMain->waitUntilNone(deadline);
  });
  if (backup) {
    backup->controller()->disconnect(
        [countdownRequests, toBackup = backup->relayToBackup().commandsGoingOut()](
            didi::WorkInFlight::Deadline deadline) {
          countdownRequests->waitUntilNone(deadline);
          toBackup->waitUntilNone(deadline);
        });
  }
  setValuesToDefaults_ = false;
  pendingDefaultReset_ = false;
}

void VerantoCG3DidiPlugin::setDelegate(std::weak_ptr<VerantoDidiPluginProtocol_Delegate> delegate) {
  delegate_.store(std::move(delegate));
}

std::shared_ptr<VerantoDidiPluginProtocol_Delegate> VerantoCG3DidiPlugin::delegate() const {
  return delegate_.load().lock();
}

void VerantoCG3DidiPlugin::setDefaultSettings(const json::value& settings) {
  PluginSettings applied = PluginSettings::fromDictionary(settings);
  cgController_->setHostName(applied.hostName);
  cgController_->setPortNumber(applied.portNumber);
  cgController_->setPassword(applied.password);
  applyBackupSettings(applied);
  setProjectsDefaultStates(std::move(applied.projectsDefaultStates));
  startAndSetCurrentValuesToDefaults(false);
}

json::object VerantoCG3DidiPlugin::defaultSettings() {
  PluginSettings current;
  current.projectsDefaultStates = *projectsDefaultStates();
  current.hostName = cgController_->hostName();
  current.portNumber = cgController_->portNumber();
  current.password = cgController_->password();
  const auto backup = backupSettings_.load();
  current.backupHostName = backup.backupHostName;
  current.backupPortNumber = backup.backupPortNumber;
  current.backupPassword = backup.backupPassword;
  return current.dictionary();
}

std::string VerantoCG3DidiPlugin::pluginName() {
  return pluginName_;
}

std::optional<std::string> VerantoCG3DidiPlugin::pluginVersionString() {
  if (!bundle_) return std::nullopt;
  return bundle_->objectForInfoDictionaryKey("CFBundleShortVersionString");
}

void VerantoCG3DidiPlugin::setCurrentlyPlayingClipInfo(const json::value&) {}

void* VerantoCG3DidiPlugin::settingsView() {
  if (auto page = settingsViewController()) return page->view();
  if (!settingsViewFactory_) {
    didi::consoleLog("VerantoCG3: this build of the plug-in offers no settings view");
    return nullptr;
  }
  if (!bundle_) {
    didi::consoleLog("VerantoCG3: no settings view without the plug-in's bundle");
    return nullptr;
  }
  auto page = settingsViewFactory_("Settings", *bundle_);
  if (!page) return nullptr;  // the factory said why
  page->setDelegate(weak_from_this());
  page->setCgController(cgController_);
  if (auto backup = backup_.load()) page->setBackupController(backup->controller());
  settingsViewController_.store(page);
  return page->view();
}

std::shared_ptr<SettingsViewController> VerantoCG3DidiPlugin::settingsViewController() const {
  return settingsViewController_.load();
}

void VerantoCG3DidiPlugin::didiDidApplySettings(const json::value& settings) {
  setDefaultSettings(settings);
}

void VerantoCG3DidiPlugin::defaultSettingsHaveChanged() {
  updateAttributes();
}

// ---- status --------------------------------------------------------------------------------

std::string VerantoCG3DidiPlugin::connectionStatusString() {
  return cgController_->connectionStatusString();
}
bool VerantoCG3DidiPlugin::isConnected() {
  return cgController_->isConnected();
}
bool VerantoCG3DidiPlugin::isAuthenticated() {
  return cgController_->isAuthenticated();
}
std::string VerantoCG3DidiPlugin::serverVersion() {
  return cgController_->serverVersion();
}

// ---- communication -------------------------------------------------------------------------

void VerantoCG3DidiPlugin::startCommunication(ConnectionAttemptHandler onOutcome) {
  cgController_->connect(std::move(onOutcome));
  cgController_->updateAuthenticationStatus();
  if (auto backup = backup_.load()) {
    backup->controller()->connect();
    backup->controller()->updateAuthenticationStatus();
  }
}

void VerantoCG3DidiPlugin::stopCommunication() {
  cgController_->disconnect();
  if (auto backup = backup_.load()) backup->controller()->disconnect();
}

// ---- the backup server -------------------------------------------------------------------------

void VerantoCG3DidiPlugin::applyBackupSettings(const PluginSettings& settings) {
  PluginSettings kept;
  kept.backupHostName = settings.backupHostName;
  kept.backupPortNumber = settings.backupPortNumber;
  kept.backupPassword = settings.backupPassword;
  backupSettings_.store(kept);
  if (!settings.hasBackup()) {
    if (auto gone = backup_.exchange(nullptr)) {
      // Its closing holds it (and its relays) until the commands relayed to it are through.
      auto controller = gone->controller();
      controller->disconnect([gone](didi::WorkInFlight::Deadline deadline) {
        gone->relayToBackup().commandsGoingOut()->waitUntilNone(deadline);
      });
      didi::asyncMain([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->updateTableSource();
      });
      if (auto page = settingsViewController()) page->setBackupController(nullptr);
    }
    return;
  }
  auto backup = backup_.load();
  if (!backup) {
    backup = BackupServer::create(weak_from_this(), cgController_,
                                  RESTCGController::create(webSockets_, http_));
    backup_.store(backup);
    if (auto page = settingsViewController()) page->setBackupController(backup->controller());
  }
  backup->controller()->setHostName(settings.backupHostName);
  backup->controller()->setPortNumber(settings.backupPortNumber);
  backup->controller()->setPassword(settings.backupPassword);
}

std::shared_ptr<RESTCGController> VerantoCG3DidiPlugin::tableController() const {
  if (tableFollowsBackup_) {
    if (auto backup = backup_.load()) return backup->controller();
  }
  return cgController_;
}

bool VerantoCG3DidiPlugin::tableWouldFollowBackup() const {
  const auto backup = backup_.load();
  const bool mainUp = cgController_->isConnected() && cgController_->isProjectListReloaded();
  // The main server keeps the table while it is up, while neither is (the plug-in without a
  // backup is exactly what it always was), and while it is still making its first connection
  // (the backup often answers first); a main server that is back takes the table over once its
  // list is loaded again.
  return backup && !mainUp && backup->controller()->isConnected() &&
         (mainFailed_ || tableFollowsBackup_);
}

void VerantoCG3DidiPlugin::updateTableSource() {
  const bool follow = tableWouldFollowBackup();
  if (follow == tableFollowsBackup_.exchange(follow)) return;
  // The table first: whoever reads the line finds the table of the server it names.
  updateAttributes();
  writeStringToTechnicalLog(follow ? kFollowsBackupLine : kFollowsMainLine, false,
                            didi::technicalLog::kConnection, false);
}

void VerantoCG3DidiPlugin::backupConnectionDidChange() {
  updateTableSource();
  if (auto page = settingsViewController()) page->backupStatusDidChange();
}

void VerantoCG3DidiPlugin::backupProjectsDidChange() {
  if (tableFollowsBackup_) updateAttributes();
}

// The table takes a report only from the records it shows (AttributeTable::updateInPlace), so
// the backup's reports change it only while it follows the backup.
void VerantoCG3DidiPlugin::backupProjectStateDidChange(const std::shared_ptr<CGProject>& project) {
  attributes_->projectStateChanged(project);
}

void VerantoCG3DidiPlugin::backupTextOfFieldDidChange(const std::shared_ptr<CGProject>& project,
                                                      const std::string& fieldName) {
  attributes_->textOfFieldChanged(project, fieldName);
}

void VerantoCG3DidiPlugin::backupStepDidChange() {
  didi::asyncMain([weak = weak_from_this()] {
    if (auto self = weak.lock()) {
      if (auto page = self->settingsViewController()) page->backupStatusDidChange();
    }
  });
}

bool VerantoCG3DidiPlugin::hasBackupServer() {
  return backup_.load() != nullptr;
}

std::string VerantoCG3DidiPlugin::backupConnectionStatusString() {
  const auto backup = backup_.load();
  return backup ? backup->controller()->connectionStatusString() : std::string();
}

bool VerantoCG3DidiPlugin::isBackupConnected() {
  const auto backup = backup_.load();
  return backup && backup->controller()->isConnected();
}

bool VerantoCG3DidiPlugin::attributesFollowBackup() {
  return tableFollowsBackup_;
}

std::vector<std::string> VerantoCG3DidiPlugin::backupDifferences() {
  const auto backup = backup_.load();
  return backup ? backup->lastDifferences() : std::vector<std::string>{};
}

std::size_t VerantoCG3DidiPlugin::bringBackupIntoStep() {
  const auto backup = backup_.load();
  return backup ? backup->bringIntoStep() : 0;
}

void VerantoCG3DidiPlugin::reconnectToCGServer(ConnectionAttemptHandler onOutcome) {
  stopCommunication();
  startCommunication(std::move(onOutcome));
}

void VerantoCG3DidiPlugin::reconnectToBackupServer(ConnectionAttemptHandler onOutcome) {
  const auto backup = backup_.load();
  if (!backup) {
    if (onOutcome) onOutcome(ConnectionAttemptOutcome::NoAddress);
    return;
  }
  backup->controller()->disconnect();
  backup->controller()->connect(std::move(onOutcome));
  backup->controller()->updateAuthenticationStatus();
}

// ---- default states ------------------------------------------------------------------------

std::optional<bool> VerantoCG3DidiPlugin::defaultStateForProjectWithName(const std::string& name) {
  const auto states = projectsDefaultStates();
  // A value that is neither a boolean nor a number gives no state.
  return didi::jsonTruthValue(states->if_contains(name));
}

void VerantoCG3DidiPlugin::setDefaultState(bool state, const std::optional<std::string>& name) {
  if (!name) return;
  // Copy on write: readers (rebuilds, the controller's reset) keep the map they took.
  projectsDefaultStates_.modify([&](std::shared_ptr<const DefaultStates>& states) {
    auto updated = std::make_shared<DefaultStates>(*states);
    (*updated)[*name] = state;
    states = std::move(updated);
  });
  if (auto page = settingsViewController()) page->defaultStatesDidChange();
  updateAttributes();
}

std::shared_ptr<const VerantoCG3DidiPlugin::DefaultStates>
VerantoCG3DidiPlugin::projectsDefaultStates() const {
  return projectsDefaultStates_.load();
}

void VerantoCG3DidiPlugin::setProjectsDefaultStates(DefaultStates states) {
  projectsDefaultStates_.store(std::make_shared<const DefaultStates>(std::move(states)));
  if (auto page = settingsViewController()) page->defaultStatesDidChange();
}

// ---- controller delegate ---------------------------------------------------------------------

bool VerantoCG3DidiPlugin::shouldTrackUpdatesByProject() {
  return true;
}

void VerantoCG3DidiPlugin::cgDidConnect() {
  // The connection report and the reload of the project list run in no fixed order: a reset
  // done before the list is loaded would find no published project. Reset now when the list is
  // there; otherwise leave it to the "projectListReloaded" report.
  if (setValuesToDefaults_) {
    if (cgController_->isProjectListReloaded()) {
      pendingDefaultReset_ = false;
      cgController_->resetValuesToDefaults();
    } else {
      pendingDefaultReset_ = true;
    }
  }
  writeStringToTechnicalLog("CG3Plugin: successfully connected", false,
                            didi::technicalLog::kConnection, false);
  mainFailed_ = false;
  updateTableSource();
  if (auto backup = backup_.load()) backup->noteChange();
  if (auto page = settingsViewController()) page->cgDidConnect();
}

void VerantoCG3DidiPlugin::runPendingDefaultReset() {
  if (!pendingDefaultReset_.exchange(false)) return;
  if (!setValuesToDefaults_ || !cgController_->isConnected()) return;
  cgController_->resetValuesToDefaults();
}

void VerantoCG3DidiPlugin::cgDidDisconnect() {
  // A reset still waiting for its project list belongs to the connection just lost; the next
  // connection asks again.
  pendingDefaultReset_ = false;
  mainFailed_ = true;
  // A table that goes over to the backup is rebuilt from it at once, never shown empty first.
  if (!tableWouldFollowBackup()) updateAttributes();
  writeStringToTechnicalLog("CG3Plugin: lost connection", false, didi::technicalLog::kConnection,
                            false);
  updateTableSource();
  if (auto page = settingsViewController()) page->cgDidDisconnect();
}

void VerantoCG3DidiPlugin::cgDidNotConnect() {
  writeStringToTechnicalLog("CG3Plugin: failed to connect", false, didi::technicalLog::kConnection,
                            false);
  mainFailed_ = true;
  updateTableSource();
  if (auto page = settingsViewController()) page->cgDidNotConnect();
}

void VerantoCG3DidiPlugin::cgProjectsDidChange() {
  // The dump is the JSON array of the records, serialized one record at a time: a document of
  // the whole list at once would hold every record of a big show twice over (tree and text).
  std::string dump = "[";
  for (const auto& project : cgController_->projects()) {
    if (!project) continue;
    if (dump.size() > 1) dump += ',';
    dump += json::serialize(project->dictionaryRepresentation());
  }
  dump += ']';
  didi::consoleLog(dump);
  updateAttributes();
  if (auto backup = backup_.load()) backup->noteChange();
}

void VerantoCG3DidiPlugin::writeStringToTechnicalLog(const std::string& line, bool /*isProblem*/,
                                                     std::int32_t logLevel, bool notifyUser) {
  if (auto host = delegate()) host->writeErrorStringToTechnicalLog(line, logLevel, notifyUser);
}

// The server's reports of a project's state and of a field's text update that one attribute.
void VerantoCG3DidiPlugin::cgProjectDidStart(const std::shared_ptr<CGProject>& project) {
  attributes_->projectStateChanged(project);
  if (auto backup = backup_.load()) backup->noteChange();
}
void VerantoCG3DidiPlugin::cgProjectDidStop(const std::shared_ptr<CGProject>& project) {
  attributes_->projectStateChanged(project);
  if (auto backup = backup_.load()) backup->noteChange();
}
void VerantoCG3DidiPlugin::cgTextOfFieldDidChange(const std::shared_ptr<CGProject>& project,
                                                  const std::string& fieldName) {
  attributes_->textOfFieldChanged(project, fieldName);
  if (auto backup = backup_.load()) backup->noteChange();
}

void VerantoCG3DidiPlugin::cgTextFieldsDidChangeForProjectWithName(const std::string&) {
  updateAttributes();
}

std::vector<std::shared_ptr<CGProject>> VerantoCG3DidiPlugin::availableProjects() {
  return tableController()->projects();
}

// ---- attribute table -----------------------------------------------------------------------

void VerantoCG3DidiPlugin::updateAttributes() {
  attributes_->updateAttributes();
}

std::vector<std::string> VerantoCG3DidiPlugin::attributeNames() {
  return attributes_->table().names();
}

std::string VerantoCG3DidiPlugin::displayNameOfAttributeWithName(const std::string& name) {
  return attributes_->table().displayName(name);
}

std::string VerantoCG3DidiPlugin::typeOfAttributeWithName(const std::string& name) {
  return attributes_->table().type(name);
}

std::string VerantoCG3DidiPlugin::currentValueOfAttributeWithName(const std::string& name) {
  return attributes_->table().currentValue(name);
}

std::string VerantoCG3DidiPlugin::defaultValueOfAttributeWithName(const std::string& name) {
  return attributes_->table().defaultValue(name);
}

std::string VerantoCG3DidiPlugin::directionOfAttributeWithName(const std::string& name) {
  return attributes_->table().direction(name);
}

std::optional<std::vector<std::string>> VerantoCG3DidiPlugin::possibleValuesOfAttributeWithName(
    const std::string& name) {
  return attributes_->table().possibleValues(name);
}

std::optional<json::object> VerantoCG3DidiPlugin::attributeDictionaryForName(
    const std::string& name) const {
  return attributes_->table().attributeDictionary(name);
}

std::string VerantoCG3DidiPlugin::currentValueForTextField(const std::string& textFieldName) {
  return attributes_->currentValueForTextField(textFieldName);
}

std::string VerantoCG3DidiPlugin::currentValueForComingNext() const {
  return attributes_->currentValueForComingNext();
}

std::int32_t VerantoCG3DidiPlugin::setValue(const std::string& value,
                                            const std::string& attributeName) {
  attributes_->setValue(value, attributeName);
  return 0;
}

void VerantoCG3DidiPlugin::setCurrentValuesToDefaults() {
  writeStringToTechnicalLog("CG3Plugin: Resetting values to defaults.", false,
                            didi::technicalLog::kInformation, false);
  cgController_->resetValuesToDefaults();
  attributes_->setValue("", PluginAttributes::kComingNextName);
}

void VerantoCG3DidiPlugin::stateForProjectWithName(const std::string& projectName,
                                                   const std::string& value) {
  attributes_->stateForProjectWithName(projectName, value);
}

// ---- the parts' delegate ---------------------------------------------------------------------

std::shared_ptr<VerantoDidiPluginProtocol_Delegate> VerantoCG3DidiPlugin::hostDelegate() const {
  return delegate();
}

// The countdown's text reached the controller's record before its request went out; the
// server's report of it will change nothing the host reads, so the host hears of it now.
void VerantoCG3DidiPlugin::textOfFieldWritten(const std::shared_ptr<CGProject>& project,
                                              const std::string& fieldName) {
  attributes_->textOfFieldChanged(project, fieldName);
}
