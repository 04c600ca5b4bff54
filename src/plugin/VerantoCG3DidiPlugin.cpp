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
#include "plugin/ControllerSettingsViewModel.h"
#include "plugin/ServerPairViewModel.h"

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
  plugin->pair_ = ServerPair::create(
      plugin,
      {std::move(dependencies.webSockets), std::move(dependencies.http), dependencies.pairTimers});
  plugin->pairView_ = std::make_shared<ServerPairViewModel>(plugin->pair_, plugin);
  plugin->comingNextCountdown_ =
      std::make_unique<ComingNextCountdown>(plugin, std::move(dependencies.countdownClock));
  plugin->attributes_ = std::make_unique<PluginAttributes>(plugin->pluginName_, *plugin,
                                                           *plugin->comingNextCountdown_);
  // The controller holds its delegate weakly: work it still runs after the host has dropped the
  // plug-in finds no delegate instead of a destroyed one.
  plugin->cgController()->setDelegate(plugin->weak_from_this());
  return plugin;
}

VerantoCG3DidiPlugin::~VerantoCG3DidiPlugin() {
  // Waits for no tick: a tick under way holds this object, so the destructor runs either while
  // none is (on the host's thread) or on that tick's own thread once it has returned. The stop
  // requests of a countdown on air go out on its queue and hold the servers until they are
  // through, so they reach each server before its closing, and this thread does not wait for
  // them. (No countdown only when create() failed before making it.)
  if (comingNextCountdown_) comingNextCountdown_->stopComingNextTimer();
  // Each server closes once what was sent to it, the countdown's stops included, is through.
  if (pair_) {
    pair_->disconnect(comingNextCountdown_ ? comingNextCountdown_->requestsGoingOut() : nullptr);
  }
  // The page stops observing the controllers here, on this thread. The page itself (its
  // widgets) goes on the main thread, where it lives, and always from a task of its own, also
  // when this runs on the main thread: the plug-in's last reference may be dropped inside one of
  // the page's own event handlers (a table cell asking for its default state), and deleting the
  // page's widgets there would pull them out from under that handler.
  if (auto page = settingsViewController_.exchange(nullptr)) {
    page->setViewModel(nullptr);
    page->setPairViewModel(nullptr);
    didi::asyncMain([page = std::move(page)]() mutable { page.reset(); });
  }
  // The servers go with the members: the controllers' teardown closes their sockets. Tasks they
  // have still queued keep them alive, but they reach this object only through expired weak
  // references.
}

// ---- lifecycle and settings ----------------------------------------------------------------

std::int32_t VerantoCG3DidiPlugin::startAndSetCurrentValuesToDefaults(bool setValuesToDefaults) {
  // What the host wanted before this start is not restored after it.
  pair_->forgetWantedState();
  startCommunication();
  // Each server is put into the default states once its connection brings its project list.
  pair_->setDefaultStatesWanted(setValuesToDefaults);
  return 0;
}

void VerantoCG3DidiPlugin::stop() {
  // The countdown ends first and its stop requests go out on its queue; each server's closing
  // lets them (and any step a tick is still sending, and the commands queued for that server)
  // through before it closes, waiting at most the request timeout for a server that does not
  // answer. This thread returns at once, and the status says "Not Connected" from now on.
  comingNextCountdown_->stopComingNextTimer();
  pair_->setDefaultStatesWanted(false);
  pair_->disconnect(comingNextCountdown_->requestsGoingOut());
}

void VerantoCG3DidiPlugin::setDelegate(std::weak_ptr<VerantoDidiPluginProtocol_Delegate> delegate) {
  delegate_.store(std::move(delegate));
}

std::shared_ptr<VerantoDidiPluginProtocol_Delegate> VerantoCG3DidiPlugin::delegate() const {
  return delegate_.load().lock();
}

void VerantoCG3DidiPlugin::setDefaultSettings(const json::value& settings) {
  PluginSettings applied = PluginSettings::fromDictionary(settings);
  cgController()->setHostName(applied.hostName);
  cgController()->setPortNumber(applied.portNumber);
  cgController()->setPassword(applied.password);
  applyBackupSettings(applied);
  pair_->setRestoreAfterRestart(applied.restoreAfterRestart);
  setProjectsDefaultStates(std::move(applied.projectsDefaultStates));
  startAndSetCurrentValuesToDefaults(false);
}

json::object VerantoCG3DidiPlugin::defaultSettings() {
  PluginSettings current;
  current.projectsDefaultStates = *projectsDefaultStates();
  current.hostName = cgController()->hostName();
  current.portNumber = cgController()->portNumber();
  current.password = cgController()->password();
  const auto backup = backupSettings_.load();
  current.backupHostName = backup.backupHostName;
  current.backupPortNumber = backup.backupPortNumber;
  current.backupPassword = backup.backupPassword;
  current.restoreAfterRestart = pair_->restoresAfterRestart();
  return current.dictionary();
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
  page->setDefaultStatesModel(weak_from_this());
  page->setOptionsModel(weak_from_this());
  page->setViewModel(std::make_shared<ControllerSettingsViewModel>(cgController()));
  page->setPairViewModel(pairView_);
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

// ---- communication -------------------------------------------------------------------------

void VerantoCG3DidiPlugin::startCommunication(ConnectionAttemptHandler onOutcome) {
  pair_->connect(std::move(onOutcome));
}

void VerantoCG3DidiPlugin::stopCommunication() {
  pair_->disconnectServer(ServerPair::kMain);
}

void VerantoCG3DidiPlugin::reconnectToCGServer(ConnectionAttemptHandler onOutcome) {
  pair_->reconnect(ServerPair::kMain, std::move(onOutcome));
}

void VerantoCG3DidiPlugin::reconnectToBackupServer(ConnectionAttemptHandler onOutcome) {
  pair_->reconnect(ServerPair::kBackup, std::move(onOutcome));
}

// ---- the backup server -------------------------------------------------------------------------

void VerantoCG3DidiPlugin::applyBackupSettings(const PluginSettings& settings) {
  PluginSettings kept;
  kept.backupHostName = settings.backupHostName;
  kept.backupPortNumber = settings.backupPortNumber;
  kept.backupPassword = settings.backupPassword;
  backupSettings_.store(kept);
  if (settings.hasBackup()) {
    pair_->setBackup(ServerPair::Endpoint{settings.backupHostName, settings.backupPortNumber,
                                          settings.backupPassword});
  } else {
    pair_->setBackup(std::nullopt);
  }
  if (auto page = settingsViewController()) page->backupStatusDidChange();
}

SettingsViewModel::Settings VerantoCG3DidiPlugin::backupSettings() const {
  const auto kept = backupSettings_.load();
  return {kept.backupHostName, kept.backupPortNumber, kept.backupPassword};
}

// The page's edits of the backup row, kept as the host's settings are: an address names the
// backup (connected at the next connection), none lets it go.
void VerantoCG3DidiPlugin::setBackupSettings(const SettingsViewModel::Settings& settings) {
  PluginSettings edited;
  edited.backupHostName = settings.hostName;
  edited.backupPortNumber = settings.portNumber;
  edited.backupPassword = settings.password;
  applyBackupSettings(edited);
}

void VerantoCG3DidiPlugin::tableSourceDidChange() {
  updateAttributes();
}

void VerantoCG3DidiPlugin::backupConnectionDidChange() {
  if (auto page = settingsViewController()) page->backupStatusDidChange();
}

void VerantoCG3DidiPlugin::backupProjectsDidChange() {
  if (pair_->tableFollowsBackup()) updateAttributes();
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

// A text written into a server's record before its request went out: the server's report of it
// will change nothing the host reads, so the host hears of it now, where the table shows that
// record.
void VerantoCG3DidiPlugin::textWritten(const std::shared_ptr<CGProject>& project,
                                       const std::string& fieldName) {
  attributes_->textOfFieldChanged(project, fieldName);
}

void VerantoCG3DidiPlugin::pairStepDidChange() {
  didi::asyncMain([weak = weak_from_this()] {
    if (auto self = weak.lock()) {
      if (auto page = self->settingsViewController()) page->backupStatusDidChange();
    }
  });
}

std::string VerantoCG3DidiPlugin::backupConnectionStatusString() {
  const auto backup = pairView_->backup();
  return backup && backup->status().configured ? backup->status().text : std::string();
}

bool VerantoCG3DidiPlugin::isBackupConnected() {
  const auto backup = pairView_->backup();
  return backup && backup->status().connected;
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
  // The default states go out first (once the list is there: see ServerPair).
  pair_->serverDidConnect(ServerPair::kMain);
  writeStringToTechnicalLog("CG3Plugin: successfully connected", false,
                            didi::technicalLog::kConnection, false);
  pair_->updateTableSource();
  if (auto page = settingsViewController()) page->cgDidConnect();
}

void VerantoCG3DidiPlugin::cgDidDisconnect() {
  pair_->serverDidLoseConnection(ServerPair::kMain);
  // A table that goes over to the backup is rebuilt from it at once, never shown empty first.
  if (pair_->decidedTableSource() == ServerPair::kMain) updateAttributes();
  writeStringToTechnicalLog("CG3Plugin: lost connection", false, didi::technicalLog::kConnection,
                            false);
  pair_->updateTableSource();
  if (auto page = settingsViewController()) page->cgDidDisconnect();
}

void VerantoCG3DidiPlugin::cgDidNotConnect() {
  writeStringToTechnicalLog("CG3Plugin: failed to connect", false, didi::technicalLog::kConnection,
                            false);
  pair_->serverDidNotConnect(ServerPair::kMain);
  pair_->updateTableSource();
  if (auto page = settingsViewController()) page->cgDidNotConnect();
}

void VerantoCG3DidiPlugin::cgProjectsDidChange() {
  // The dump is the JSON array of the records, serialized one record at a time: a document of
  // the whole list at once would hold every record of a big show twice over (tree and text).
  std::string dump = "[";
  for (const auto& project : cgController()->projects()) {
    if (!project) continue;
    if (dump.size() > 1) dump += ',';
    dump += json::serialize(project->dictionaryRepresentation());
  }
  dump += ']';
  didi::consoleLog(dump);
  updateAttributes();
  pair_->noteChange();
}

void VerantoCG3DidiPlugin::writeStringToTechnicalLog(const std::string& line, bool /*isProblem*/,
                                                     std::int32_t logLevel, bool notifyUser) {
  if (auto host = delegate()) host->writeErrorStringToTechnicalLog(line, logLevel, notifyUser);
}

// The server's reports of a project's state and of a field's text update that one attribute.
void VerantoCG3DidiPlugin::cgProjectDidStart(const std::shared_ptr<CGProject>& project) {
  attributes_->projectStateChanged(project);
  pair_->noteChange();
}
void VerantoCG3DidiPlugin::cgProjectDidStop(const std::shared_ptr<CGProject>& project) {
  attributes_->projectStateChanged(project);
  pair_->noteChange();
}
void VerantoCG3DidiPlugin::cgTextOfFieldDidChange(const std::shared_ptr<CGProject>& project,
                                                  const std::string& fieldName) {
  attributes_->textOfFieldChanged(project, fieldName);
  pair_->noteChange();
}

void VerantoCG3DidiPlugin::cgTextFieldsDidChangeForProjectWithName(const std::string&) {
  updateAttributes();
}

std::vector<std::shared_ptr<CGProject>> VerantoCG3DidiPlugin::availableProjects() {
  return tableController()->projects();
}

// ---- attribute table -----------------------------------------------------------------------

std::int32_t VerantoCG3DidiPlugin::setValue(const std::string& value,
                                            const std::string& attributeName) {
  attributes_->setValue(value, attributeName);
  return 0;
}

void VerantoCG3DidiPlugin::setCurrentValuesToDefaults() {
  writeStringToTechnicalLog("CG3Plugin: Resetting values to defaults.", false,
                            didi::technicalLog::kInformation, false);
  pair_->send(ServerCommand::defaultStates());
  attributes_->setValue("", PluginAttributes::kComingNextName);
}

// ---- the parts' delegate ---------------------------------------------------------------------
