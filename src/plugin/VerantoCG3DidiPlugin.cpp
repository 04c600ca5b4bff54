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
#include "platform/StringComponents.h"
#include "plugin/ComingNextCommand.h"

namespace json = boost::json;

namespace {

constexpr const char* kProjectPrefix = "CG3Project ";
constexpr const char* kTextPrefix = "CG3Text ";
constexpr const char* kComingNextName = "CG3ComingNext";

constexpr const char* kOn = "On";
constexpr const char* kOff = "Off";

// A project attribute's value: whether the project's last known status is "Playing".
std::string stateOf(const CGProject* project) {
  return project && project->isPlaying() ? kOn : kOff;
}

// The text of the field named `fieldName` in `project` as a text attribute shows it: the first
// published item of that name; "" when there is none.
std::string textOf(const CGProject* project, const std::string& fieldName) {
  if (!project) return {};
  const auto field = project->publishedItemWithName(fieldName);
  return field ? field->currentValue().value_or("") : std::string();
}

// A text field attribute name is "Project Item": names hold no blanks (the records store them
// with "_"), so anything else names no field.
std::optional<std::pair<std::string, std::string>> splitTextFieldName(const std::string& name) {
  const auto parts = didi::componentsSeparatedBy(name, ' ');
  if (parts.size() != 2) return std::nullopt;
  return std::make_pair(parts[0], parts[1]);
}

}  // namespace

// ---- creation and teardown ------------------------------------------------------------------

struct VerantoCG3DidiPlugin::CreateTag {};

VerantoCG3DidiPlugin::VerantoCG3DidiPlugin(const CreateTag&, std::optional<didi::Bundle> bundle)
    : _bundle(std::move(bundle)) {
  projectsDefaultStates_.store(std::make_shared<const DefaultStates>());
  comingNextCurrentValue_.store(std::string());
}

std::shared_ptr<VerantoCG3DidiPlugin> VerantoCG3DidiPlugin::create(
    std::optional<didi::Bundle> bundle, OrbelClientWebSocket::Factory factory,
    CountdownClock countdownClock, SettingsViewController::Factory settingsViewFactory) {
  auto plugin = std::make_shared<VerantoCG3DidiPlugin>(CreateTag{}, std::move(bundle));
  plugin->settingsViewFactory_ = std::move(settingsViewFactory);
  plugin->cgController_ = RESTCGController::create(std::move(factory));
  plugin->comingNextCountdown_ = std::make_unique<ComingNextCountdown>(
      plugin, plugin->cgController_, std::move(countdownClock));
  // The controller holds its delegate weakly: work it still runs after the host has dropped the
  // plug-in finds no delegate instead of a destroyed one.
  plugin->cgController_->setDelegate(plugin->weak_from_this());
  // Told on the reloading thread once a connection's project list is loaded; only hops to the
  // main thread, never waits there (the reloading thread may hold the project list lock).
  std::weak_ptr<VerantoCG3DidiPlugin> weak = plugin;
  plugin->projectListReloadedObservation_ =
      plugin->cgController_->addObserver("projectListReloaded", [weak](const didi::Change&) {
        didi::asyncMain([weak] {
          if (auto self = weak.lock()) self->runPendingDefaultReset();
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
  // The page stops observing the controller here, on this thread. The page itself (its
  // widgets) goes on the main thread, where it lives, and always from a task of its own, also
  // when this runs on the main thread: the plug-in's last reference may be dropped inside one of
  // the page's own event handlers (a table cell asking for its default state), and deleting the
  // page's widgets there would pull them out from under that handler.
  if (auto page = _settingsViewController.exchange(nullptr)) {
    page->setCgController(nullptr);
    didi::asyncMain([page = std::move(page)]() mutable { page.reset(); });
  }
  // The controller goes with the members: its teardown closes its sockets. Tasks it has still
  // queued keep it alive, but they reach this object only through the expired weak reference.
}

// ---- lifecycle and settings ----------------------------------------------------------------

std::int32_t VerantoCG3DidiPlugin::startAndSetCurrentValuesToDefaults(bool setValuesToDefaults) {
  startCommunication();
  _setValuesToDefaults = setValuesToDefaults;
  if (!setValuesToDefaults) pendingDefaultReset_ = false;
  return 0;
}

void VerantoCG3DidiPlugin::stop() {
  // The countdown ends first and its stop requests go out on its queue; the disconnect lets
  // them (and any step a tick is still sending) through before it closes the connection,
  // waiting at most the request timeout for a server that does not answer. This thread
  // returns at once, and the status says "Not Connected" from now on.
  stopComingNextTimer();
  const auto countdownRequests = comingNextCountdown_->requestsGoingOut();
  cgController_->disconnect([countdownRequests](didi::WorkInFlight::Deadline deadline) {
    countdownRequests->waitUntilNone(deadline);
  });
  _setValuesToDefaults = false;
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
  setProjectsDefaultStates(std::move(applied.projectsDefaultStates));
  startAndSetCurrentValuesToDefaults(false);
}

json::object VerantoCG3DidiPlugin::defaultSettings() {
  PluginSettings current;
  current.projectsDefaultStates = *projectsDefaultStates();
  current.hostName = cgController_->hostName();
  current.portNumber = cgController_->portNumber();
  current.password = cgController_->password();
  return current.dictionary();
}

std::string VerantoCG3DidiPlugin::pluginName() {
  return _pluginName;
}

std::optional<std::string> VerantoCG3DidiPlugin::pluginVersionString() {
  if (!_bundle) return std::nullopt;
  return _bundle->objectForInfoDictionaryKey("CFBundleShortVersionString");
}

void VerantoCG3DidiPlugin::setCurrentlyPlayingClipInfo(const json::value&) {}

void* VerantoCG3DidiPlugin::settingsView() {
  if (auto page = settingsViewController()) return page->view();
  if (!settingsViewFactory_) {
    didi::consoleLog("VerantoCG3: this build of the plug-in offers no settings view");
    return nullptr;
  }
  if (!_bundle) {
    didi::consoleLog("VerantoCG3: no settings view without the plug-in's bundle");
    return nullptr;
  }
  auto page = settingsViewFactory_("Settings", *_bundle);
  if (!page) return nullptr;  // the factory said why
  page->setDelegate(weak_from_this());
  page->setCgController(cgController_);
  _settingsViewController.store(page);
  return page->view();
}

std::shared_ptr<SettingsViewController> VerantoCG3DidiPlugin::settingsViewController() const {
  return _settingsViewController.load();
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
}

void VerantoCG3DidiPlugin::stopCommunication() {
  cgController_->disconnect();
}

void VerantoCG3DidiPlugin::reconnectToCGServer(ConnectionAttemptHandler onOutcome) {
  stopCommunication();
  startCommunication(std::move(onOutcome));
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
  updateAttributes();
}

std::shared_ptr<const VerantoCG3DidiPlugin::DefaultStates>
VerantoCG3DidiPlugin::projectsDefaultStates() const {
  return projectsDefaultStates_.load();
}

void VerantoCG3DidiPlugin::setProjectsDefaultStates(DefaultStates states) {
  projectsDefaultStates_.store(std::make_shared<const DefaultStates>(std::move(states)));
}

// ---- controller delegate ---------------------------------------------------------------------

bool VerantoCG3DidiPlugin::shouldTrackUpdatesByProject() {
  return true;
}

void VerantoCG3DidiPlugin::cgDidConnect() {
  // The connection report and the reload of the project list run in no fixed order: a reset
  // done before the list is loaded would find no published project. Reset now when the list is
  // there; otherwise leave it to the "projectListReloaded" report.
  if (_setValuesToDefaults) {
    if (cgController_->isProjectListReloaded()) {
      pendingDefaultReset_ = false;
      cgController_->resetValuesToDefaults();
    } else {
      pendingDefaultReset_ = true;
    }
  }
  writeStringToTechnicalLog("CG3Plugin: successfully connected", false,
                            didi::technicalLog::kConnection, false);
  if (auto page = settingsViewController()) page->cgDidConnect();
}

void VerantoCG3DidiPlugin::runPendingDefaultReset() {
  if (!pendingDefaultReset_.exchange(false)) return;
  if (!_setValuesToDefaults || !cgController_->isConnected()) return;
  cgController_->resetValuesToDefaults();
}

void VerantoCG3DidiPlugin::cgDidDisconnect() {
  // A reset still waiting for its project list belongs to the connection just lost; the next
  // connection asks again.
  pendingDefaultReset_ = false;
  updateAttributes();
  writeStringToTechnicalLog("CG3Plugin: lost connection", false, didi::technicalLog::kConnection,
                            false);
  if (auto page = settingsViewController()) page->cgDidDisconnect();
}

void VerantoCG3DidiPlugin::cgDidNotConnect() {
  writeStringToTechnicalLog("CG3Plugin: failed to connect", false, didi::technicalLog::kConnection,
                            false);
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
}

void VerantoCG3DidiPlugin::writeStringToTechnicalLog(const std::string& line, bool /*isProblem*/,
                                                     std::int32_t logLevel, bool notifyUser) {
  if (auto host = delegate()) host->writeErrorStringToTechnicalLog(line, logLevel, notifyUser);
}

// A project's attribute shows whether it plays. The server's report of a start or stop updates
// that value in place and tells the host, so the host never shows a stale state until the next
// rebuild. Projects without an attribute (not published) concern the host not at all.
void VerantoCG3DidiPlugin::cgProjectDidStart(const std::shared_ptr<CGProject>& project) {
  projectPlayingChanged(project);
}
void VerantoCG3DidiPlugin::cgProjectDidStop(const std::shared_ptr<CGProject>& project) {
  projectPlayingChanged(project);
}

// The value is read from the project's record, not taken from the report, and read in the
// table's order against the install of a rebuilt table (AttributeTable::updateInPlace), so that
// the table never shows a state older than the controller's.
void VerantoCG3DidiPlugin::projectPlayingChanged(const std::shared_ptr<CGProject>& project) {
  const auto name = project ? project->name() : std::nullopt;
  if (!name) return;
  currentValueChangedAtSource(attributeNameForProjectWithName(name), project);
}

// A new text of one published field: that attribute changes in place, read from the project's
// record in the table's order against the install of a rebuilt table, and the host hears of
// that one attribute, as of a project's state. A rebuild (and the host re-reading every
// attribute) is for fields that appear or go.
void VerantoCG3DidiPlugin::cgTextOfFieldDidChange(const std::shared_ptr<CGProject>& project,
                                                  const std::string& fieldName) {
  const auto name = project ? project->name() : std::nullopt;
  if (!name) return;
  currentValueChangedAtSource(attributeNameForTextFieldNamed(*name + " " + fieldName), project);
}

void VerantoCG3DidiPlugin::currentValueChangedAtSource(const std::string& attributeName,
                                                       const std::shared_ptr<CGProject>& project) {
  // None: not in the table the host sees (a rebuild in flight re-reads it), or the attribute
  // shows another project of the same name.
  const auto value = attributes_.updateInPlace(attributeName, project.get());
  if (!value) return;
  if (auto host = delegate()) host->attributeNamedChangedValue(attributeName, *value, _pluginName);
}

// The table reads an entry's value again from the record it was read from (the rebuild stores
// the project as the entry's source).
std::string VerantoCG3DidiPlugin::currentValueFromSource(
    const std::string& attributeName, const std::shared_ptr<const void>& source) {
  const auto* project = static_cast<const CGProject*>(source.get());
  if (attributeName.starts_with(kProjectPrefix)) return stateOf(project);
  if (attributeName.starts_with(kTextPrefix)) {
    const auto parts =
        splitTextFieldName(attributeName.substr(std::char_traits<char>::length(kTextPrefix)));
    return parts ? textOf(project, parts->second) : std::string();
  }
  return {};
}

void VerantoCG3DidiPlugin::cgTextFieldsDidChangeForProjectWithName(const std::string&) {
  updateAttributes();
}

std::vector<std::shared_ptr<CGProject>> VerantoCG3DidiPlugin::availableProjects() {
  return cgController_->projects();
}

// ---- attribute table -----------------------------------------------------------------------

std::string VerantoCG3DidiPlugin::attributeNameForProjectWithName(
    const std::optional<std::string>& name) {
  return name ? kProjectPrefix + *name : std::string();
}

std::string VerantoCG3DidiPlugin::attributeNameForTextFieldNamed(
    const std::optional<std::string>& name) {
  return name ? kTextPrefix + *name : std::string();
}

void VerantoCG3DidiPlugin::updateAttributes() {
  attributes_.rebuild([this] { return attributeEntries(); });
  notifyHostAttributesChanged();
}

std::vector<AttributeTable::Entry> VerantoCG3DidiPlugin::attributeEntries() {
  // One snapshot of the project list answers every lookup of this rebuild, as the controller's
  // by-name lookups would (the first project of a name wins), without scanning the list once
  // per attribute.
  const auto projects = cgController_->projects();
  std::unordered_map<std::string, std::shared_ptr<CGProject>> projectsByName;
  projectsByName.reserve(projects.size());
  for (const auto& project : projects) {
    if (!project) continue;
    if (auto name = project->name()) projectsByName.try_emplace(std::move(*name), project);
  }
  const auto projectNamed = [&](const std::string& name) -> std::shared_ptr<CGProject> {
    const auto it = projectsByName.find(name);
    return it == projectsByName.end() ? nullptr : it->second;
  };
  const auto defaultStates = projectsDefaultStates();
  // One snapshot of the published list for the project and the text attributes alike, walked
  // once: what the controller's name lists would give, without building and splitting names.
  const auto published = cgController_->publishedProjects();

  std::vector<AttributeTable::Entry> entries;
  entries.reserve(published.size() * 11 + 1);
  for (const auto& publishedProject : published) {
    const auto name = publishedProject->name();
    if (!name) continue;
    const auto project = projectNamed(*name);
    const bool defaultOn = didi::jsonTruthValue(defaultStates->if_contains(*name)).value_or(false);
    // A project's state can change in place while the rebuild runs: the table reads it again
    // from this record when it did.
    entries.push_back({attributeNameForProjectWithName(name), AttributeTable::Kind::OnOff,
                       defaultOn ? kOn : kOff, stateOf(project.get()), project});
  }
  struct Field {
    std::optional<std::string> name;
    std::optional<std::string> text;
    bool isText = false;
  };
  std::vector<Field> fields;
  for (const auto& publishedProject : published) {
    const auto name = publishedProject->name();
    if (!name) continue;
    // The field's text comes from the first project of the name, as a lookup by name finds it.
    const auto source = projectNamed(*name);
    const auto items = publishedProject->publishedItems();  // held for the whole loop
    fields.clear();
    for (const auto& item : *items)
      fields.push_back({item->name(), item->currentValue(), item->isTextField()});
    const bool ownFields = source == publishedProject && name->find(' ') == std::string::npos;
    for (std::size_t j = 0; j < fields.size(); ++j) {
      if (!fields[j].isText) continue;
      const std::string fieldName = fields[j].name.value_or("");
      std::string key = attributeNameForTextFieldNamed(*name + " " + fieldName);
      std::string text;
      if (ownFields && fields[j].name && !fieldName.empty() &&
          fieldName.find(' ') == std::string::npos) {
        // The first published item of that name, as publishedItemWithName finds it.
        std::size_t first = 0;
        while (fields[first].name != fields[j].name) ++first;
        text = fields[first].text.value_or("");
      } else {
        text = currentValueFromSource(key, source);
      }
      entries.push_back({std::move(key), AttributeTable::Kind::Value, "", std::move(text), source});
    }
  }
  entries.push_back({kComingNextName, AttributeTable::Kind::Value, "", "", nullptr});
  return entries;
}

void VerantoCG3DidiPlugin::notifyHostAttributesChanged() {
  auto host = delegate();
  if (!host) return;
  const std::string name = _pluginName;
  didi::performAndWait([host, name] { host->attributesChangedForPluginName(name); });
}

std::vector<std::string> VerantoCG3DidiPlugin::attributeNames() {
  return attributes_.names();
}

std::string VerantoCG3DidiPlugin::displayNameOfAttributeWithName(const std::string& name) {
  return attributes_.displayName(name);
}

std::string VerantoCG3DidiPlugin::typeOfAttributeWithName(const std::string& name) {
  return attributes_.type(name);
}

std::string VerantoCG3DidiPlugin::currentValueOfAttributeWithName(const std::string& name) {
  return attributes_.currentValue(name);
}

std::string VerantoCG3DidiPlugin::defaultValueOfAttributeWithName(const std::string& name) {
  return attributes_.defaultValue(name);
}

std::string VerantoCG3DidiPlugin::directionOfAttributeWithName(const std::string& name) {
  return attributes_.direction(name);
}

std::optional<std::vector<std::string>> VerantoCG3DidiPlugin::possibleValuesOfAttributeWithName(
    const std::string& name) {
  return attributes_.possibleValues(name);
}

std::optional<json::object> VerantoCG3DidiPlugin::attributeDictionaryForName(
    const std::string& name) const {
  return attributes_.attributeDictionary(name);
}

std::string VerantoCG3DidiPlugin::currentValueForTextField(const std::string& textFieldName) {
  return cgController_->valueForTextFieldAttributeWithName(textFieldName).value_or("");
}

std::string VerantoCG3DidiPlugin::currentValueForComingNext() const {
  return comingNextCurrentValue_.load();
}

std::int32_t VerantoCG3DidiPlugin::setValue(const std::string& value,
                                            const std::string& attributeName) {
  const bool on = value == kOn;
  if (attributeName.starts_with(kProjectPrefix)) {
    const std::string projectName =
        attributeName.substr(std::char_traits<char>::length(kProjectPrefix));
    // Both asked before anything is sent: a project in any other state gets a stop for "Off".
    const bool playing = cgController_->isProjectWithNamePlaying(projectName);
    const bool stopped = cgController_->isProjectWithNameStopped(projectName);
    if (on && !playing) {
      cgController_->startProject(cgController_->projectWithName(projectName));
    } else if (!on && !stopped) {
      cgController_->stopProject(cgController_->projectWithName(projectName));
    }
  } else if (attributeName.starts_with(kTextPrefix)) {
    const std::string textFieldName =
        attributeName.substr(std::char_traits<char>::length(kTextPrefix));
    const auto current = cgController_->valueForTextFieldAttributeWithName(textFieldName);
    if (!(current && *current == value)) {
      // The controller shows the text from before its request goes out; a report of that
      // change meanwhile (a refresh of the project) leaves the telling to this write.
      attributes_.hostWriteBegan(attributeName, value);
      cgController_->setValueForTextFieldWithName(value, textFieldName);
      attributes_.hostWriteEnded(attributeName, value);
      if (auto host = delegate()) {
        host->attributeNamedChangedValue(attributeName, value, _pluginName);
      }
    }
  } else if (attributeName.starts_with(kComingNextName)) {
    if (value.empty() && isComingNextRunning()) {
      stopComingNextTimer();
      comingNextCurrentValue_.store(value);
    } else {
      writeStringToTechnicalLog("CG3Plugin: set ComingNext value to: '" + value + "'", false,
                                didi::technicalLog::kInformation, false);
      comingNextCurrentValue_.store(value);
      startComingNextTimerWithString(value);
    }
  }
  return 0;
}

void VerantoCG3DidiPlugin::setCurrentValuesToDefaults() {
  writeStringToTechnicalLog("CG3Plugin: Resetting values to defaults.", false,
                            didi::technicalLog::kInformation, false);
  cgController_->resetValuesToDefaults();
  setValue("", kComingNextName);
}

void VerantoCG3DidiPlugin::stateForProjectWithName(const std::string& projectName,
                                                   const std::string& value) {
  const std::string name = attributeNameForProjectWithName(projectName);
  attributes_.setCurrentValue(name, value);
  if (auto host = delegate()) host->attributeNamedChangedValue(name, value, _pluginName);
}

// ---- coming-next countdown -----------------------------------------------------------------

json::object VerantoCG3DidiPlugin::comingNextDictionaryWithString(const std::string& command) {
  ComingNextCommand parsed(command);
  for (const auto& rejection : parsed.rejections()) {
    writeStringToTechnicalLog(rejection, true, didi::technicalLog::kFailure, false);
  }
  return parsed.dictionary();
}

void VerantoCG3DidiPlugin::startComingNextTimerWithString(const std::string& command) {
  if (auto host = delegate(); !host || !host->respondsToDidiPlaybackStatusDictionary()) {
    writeStringToTechnicalLog("CG3Plugin: Didi version is not supported !", true,
                              didi::technicalLog::kUnsupportedHost, true);
    return;
  }
  stopComingNextTimer();
  // Parsed without the countdown's lock: what it rejects goes to the host's log.
  comingNextCountdown_->startComingNextTimer(
      std::make_shared<const json::object>(comingNextDictionaryWithString(command)));
}

void VerantoCG3DidiPlugin::stopComingNextTimer() {
  comingNextCountdown_->stopComingNextTimer();
}

void VerantoCG3DidiPlugin::updateComingNext() {
  comingNextCountdown_->updateComingNext();
}

std::shared_ptr<const json::object> VerantoCG3DidiPlugin::comingNextDictionary() const {
  return comingNextCountdown_->comingNextDictionary();
}

void VerantoCG3DidiPlugin::setComingNextDictionary(std::shared_ptr<const json::object> dictionary) {
  comingNextCountdown_->setComingNextDictionary(std::move(dictionary));
}

bool VerantoCG3DidiPlugin::isComingNextRunning() const {
  return comingNextCountdown_->isComingNextRunning();
}

bool VerantoCG3DidiPlugin::hasComingNextTimer() const {
  return comingNextCountdown_->hasComingNextTimer();
}

std::shared_ptr<VerantoDidiPluginProtocol_Delegate> VerantoCG3DidiPlugin::hostDelegate() const {
  return delegate();
}

// The countdown's text reached the controller's record before its request went out; the
// server's report of it will change nothing the host reads, so the host hears of it now.
void VerantoCG3DidiPlugin::textOfFieldWritten(const std::shared_ptr<CGProject>& project,
                                              const std::string& fieldName) {
  cgTextOfFieldDidChange(project, fieldName);
}
