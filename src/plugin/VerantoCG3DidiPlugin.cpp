#include "plugin/VerantoCG3DidiPlugin.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <utility>

#include <boost/json/array.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/string.hpp>

#include "model/CGProject.h"
#include "platform/ConsoleLog.h"
#include "platform/MainThread.h"
#include "platform/JsonText.h"
#include "platform/NumberParsing.h"

namespace json = boost::json;

namespace {

constexpr const char* kHostKey = "cgServerIPAddress";
constexpr const char* kPortKey = "cgServerPort";
constexpr const char* kPasswordKey = "cgServerPassword";
constexpr const char* kDefaultStatesKey = "cgProjectsDefaultStates";

constexpr const char* kDisplayNameKey = "attributeDisplayName";
constexpr const char* kTypeKey = "attributeType";
constexpr const char* kDirectionKey = "attributeDirection";
constexpr const char* kPossibleValuesKey = "attributePossibleValues";
constexpr const char* kDefaultValueKey = "attributeDefaultValue";
constexpr const char* kCurrentValueKey = "attributeCurrentValue";
constexpr const char* kPluginNameKey = "attributePluginName";

constexpr const char* kProjectPrefix = "CG3Project ";
constexpr const char* kTextPrefix = "CG3Text ";
constexpr const char* kComingNextName = "CG3ComingNext";

constexpr const char* kOn = "On";
constexpr const char* kOff = "Off";

const json::object* asObject(const json::value& value) {
  return value.is_object() ? &value.get_object() : nullptr;
}

// A string setting; a missing key or a value of another kind reads as "".
std::string stringSetting(const json::object* settings, const char* key) {
  if (settings == nullptr) return {};
  const auto* value = settings->if_contains(key);
  if (value == nullptr || !value->is_string()) return {};
  return std::string(value->get_string());
}

// An integer setting read as a signed 64-bit number, as the platform reads an integer from a
// stored value: a number keeps its integer part (saturating at the 64-bit range's ends), text
// reads its leading integer ("8080" is 8080). A missing key, or a value of another kind (a map,
// a boolean), reads as 0.
std::int64_t int64Setting(const json::object* settings, const char* key) {
  if (settings == nullptr) return 0;
  const auto* value = settings->if_contains(key);
  if (value == nullptr) return 0;
  if (value->is_string()) return didi::parseLeadingInteger(value->get_string());
  return didi::jsonInteger(value).value_or(0);
}

// Missing, zero or negative: the default port. The port is kept as a 32-bit number; no upper
// bound is applied below that, but a value beyond the 32-bit range is clamped to its largest
// value instead of being wrapped (a wrapped value could land on a real, unintended port).
std::int32_t portFromSetting(std::int64_t port) {
  if (port <= 0) return VerantoCG3DidiPlugin::kDefaultPort;
  return didi::saturatingInt32(port);
}

// The default-state map of the settings, copied whole: the host gets back exactly the values
// it stored (a 1 stays 1). Only a value's truth is used when a state is needed.
VerantoCG3DidiPlugin::DefaultStates defaultStatesSetting(const json::object* settings) {
  if (settings == nullptr) return {};
  const auto* value = settings->if_contains(kDefaultStatesKey);
  if (value == nullptr || !value->is_object()) return {};
  return value->get_object();
}

// A number of a dictionary as a double; missing, or not a number, reads as 0.
double numberFor(const json::object* dictionary, const char* key) {
  if (dictionary == nullptr) return 0;
  const auto* value = dictionary->if_contains(key);
  if (value == nullptr) return 0;
  if (value->is_double()) return value->get_double();
  if (value->is_int64()) return static_cast<double>(value->get_int64());
  if (value->is_uint64()) return static_cast<double>(value->get_uint64());
  return 0;
}

std::vector<std::string> splitOn(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const auto at = text.find(separator, start);
    if (at == std::string::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

// Length in characters (code points of UTF-8 text), not bytes.
std::size_t characterCount(const std::string& text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

bool startsWith(const std::string& text, const char* prefix) {
  return text.rfind(prefix, 0) == 0;
}

char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Ascending, ignoring letter case; names equal but for case keep a fixed (byte-wise) order.
bool caseInsensitiveLess(const std::string& a, const std::string& b) {
  const auto n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const char ca = asciiLower(a[i]);
    const char cb = asciiLower(b[i]);
    if (ca != cb) return static_cast<unsigned char>(ca) < static_cast<unsigned char>(cb);
  }
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

}  // namespace

// ---- creation and teardown ------------------------------------------------------------------

struct VerantoCG3DidiPlugin::CreateTag {};

VerantoCG3DidiPlugin::VerantoCG3DidiPlugin(const CreateTag&, std::optional<didi::Bundle> bundle,
                                           CountdownClock countdownClock)
    : _bundle(std::move(bundle)), countdownClock_(std::move(countdownClock)) {
  projectsDefaultStates_.store(std::make_shared<const DefaultStates>());
  attributes_.store(InstalledTable{0, std::make_shared<const AttributeTable>(),
                                   std::make_shared<const std::vector<std::string>>()});
  comingNextCurrentValue_.store(std::string());
}

std::shared_ptr<VerantoCG3DidiPlugin> VerantoCG3DidiPlugin::create(
    std::optional<didi::Bundle> bundle, OrbelClientWebSocket::Factory factory,
    CountdownClock countdownClock) {
  auto plugin =
      std::make_shared<VerantoCG3DidiPlugin>(CreateTag{}, std::move(bundle), std::move(countdownClock));
  plugin->cgController_ = RESTCGController::create(std::move(factory));
  // The controller holds its delegate weakly: work it still runs after the host has dropped the
  // plug-in finds no delegate instead of a destroyed one.
  plugin->cgController_->setDelegate(plugin->weak_from_this());
  // Told on the reloading thread once a connection's project list is loaded; only hops to the
  // main thread, never waits there (the reloading thread may hold the project list lock).
  std::weak_ptr<VerantoCG3DidiPlugin> weak = plugin;
  plugin->projectListReloadedObservation_ = plugin->cgController_->addObserver(
      "projectListReloaded", [weak](const didi::Change&) {
        didi::asyncMain([weak] {
          if (auto self = weak.lock()) self->runPendingDefaultReset();
        });
      });
  return plugin;
}

VerantoCG3DidiPlugin::~VerantoCG3DidiPlugin() {
  // Waits for no tick: a tick under way holds this object, so the destructor runs either while
  // none is (on the host's thread) or on that tick's own thread once it has returned.
  stopComingNextTimer();
  projectListReloadedObservation_.reset();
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
  stopCommunication();
  stopComingNextTimer();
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
  const json::object* dictionary = asObject(settings);
  const std::string host = stringSetting(dictionary, kHostKey);
  const std::string password = stringSetting(dictionary, kPasswordKey);
  const std::int64_t port = int64Setting(dictionary, kPortKey);
  DefaultStates states = defaultStatesSetting(dictionary);

  cgController_->setHostName(host);
  cgController_->setPortNumber(portFromSetting(port));
  cgController_->setPassword(password);
  setProjectsDefaultStates(std::move(states));
  startAndSetCurrentValuesToDefaults(false);
}

json::object VerantoCG3DidiPlugin::defaultSettings() {
  json::object states = *projectsDefaultStates();
  json::object settings;
  settings[kHostKey] = cgController_->hostName();
  settings[kPortKey] = static_cast<std::int64_t>(cgController_->portNumber());
  settings[kPasswordKey] = cgController_->password();
  settings[kDefaultStatesKey] = std::move(states);
  return settings;
}

std::string VerantoCG3DidiPlugin::pluginName() { return _pluginName; }

std::optional<std::string> VerantoCG3DidiPlugin::pluginVersionString() {
  if (!_bundle) return std::nullopt;
  return _bundle->objectForInfoDictionaryKey("CFBundleShortVersionString");
}

void VerantoCG3DidiPlugin::setCurrentlyPlayingClipInfo(const json::value&) {}

// This build offers no settings view; the host shows the connection state through
// VerantoDidiPluginStatus instead.
void* VerantoCG3DidiPlugin::settingsView() { return nullptr; }

void VerantoCG3DidiPlugin::didiDidApplySettings(const json::value& settings) {
  setDefaultSettings(settings);
}

void VerantoCG3DidiPlugin::defaultSettingsHaveChanged() { updateAttributes(); }

// ---- status --------------------------------------------------------------------------------

std::string VerantoCG3DidiPlugin::connectionStatusString() {
  return cgController_->connectionStatusString();
}
bool VerantoCG3DidiPlugin::isConnected() { return cgController_->isConnected(); }
bool VerantoCG3DidiPlugin::isAuthenticated() { return cgController_->isAuthenticated(); }
std::string VerantoCG3DidiPlugin::serverVersion() { return cgController_->serverVersion(); }

// ---- communication -------------------------------------------------------------------------

void VerantoCG3DidiPlugin::startCommunication() {
  cgController_->connect();
  cgController_->updateAuthenticationStatus();
}

void VerantoCG3DidiPlugin::stopCommunication() { cgController_->disconnect(); }

void VerantoCG3DidiPlugin::reconnectToCGServer() {
  stopCommunication();
  startCommunication();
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

bool VerantoCG3DidiPlugin::shouldTrackUpdatesByProject() { return true; }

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
  writeStringToTechnicalLog("CG3Plugin: successfully connected", false, 2, false);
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
  writeStringToTechnicalLog("CG3Plugin: lost connection", false, 2, false);
}

void VerantoCG3DidiPlugin::cgDidNotConnect() {
  writeStringToTechnicalLog("CG3Plugin: failed to connect", false, 2, false);
}

void VerantoCG3DidiPlugin::cgProjectsDidChange() {
  json::array dump;
  for (const auto& project : cgController_->projects()) {
    if (project) dump.push_back(project->dictionaryRepresentation());
  }
  didi::consoleLog(json::serialize(dump));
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

// The value is read from the project's record, not taken from the report, and read under the
// lock that orders this update against the install of a rebuilt table: whichever of the two
// comes last shows the controller's latest state. The count tells a rebuild that read the
// controller before this update that its reading is stale.
void VerantoCG3DidiPlugin::projectPlayingChanged(const std::shared_ptr<CGProject>& project) {
  const auto name = project ? project->name() : std::nullopt;
  if (!name) return;
  const std::string attributeName = attributeNameForProjectWithName(name);
  std::string value;
  {
    std::lock_guard lock(tableInstallMutex_);
    ++inPlaceUpdates_;
    const auto attribute = attributeNamed(attributeName);
    if (!attribute) return;  // not in the table the host sees; a rebuild in flight re-reads it
    value = project->isPlaying() ? kOn : kOff;
    attribute->currentValue.store(value);
  }
  if (auto host = delegate()) host->attributeNamedChangedValue(attributeName, value, _pluginName);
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

std::shared_ptr<VerantoCG3DidiPlugin::Attribute> VerantoCG3DidiPlugin::makeAttribute(
    const std::string& displayName, const char* type,
    std::optional<std::vector<std::string>> possibleValues, const std::string& defaultValue,
    const std::string& currentValue) const {
  auto attribute = std::make_shared<Attribute>();
  auto& fixed = attribute->fixed;
  fixed[kDisplayNameKey] = displayName;
  fixed[kTypeKey] = type;
  fixed[kDirectionKey] = "Output";
  if (possibleValues) {
    json::array values;
    for (const auto& v : *possibleValues) values.emplace_back(v);
    fixed[kPossibleValuesKey] = std::move(values);
  }
  fixed[kDefaultValueKey] = defaultValue;
  fixed[kPluginNameKey] = _pluginName;
  attribute->currentValue.store(currentValue);
  return attribute;
}

void VerantoCG3DidiPlugin::updateAttributes() {
  // Rebuilds may run at once on several threads. Each takes a number before it reads the
  // controller, and a table is installed only over an older one: the table that stays is the
  // one whose reading started last, which has seen every change made before its rebuild began.
  const std::uint64_t generation = nextRebuildGeneration_.fetch_add(1) + 1;
  // A project's state can change in place while this rebuild reads; see the install below.
  std::uint64_t inPlaceUpdatesSeen = 0;
  {
    std::lock_guard lock(tableInstallMutex_);
    inPlaceUpdatesSeen = inPlaceUpdates_;
  }

  // One snapshot of the project list answers every lookup of this rebuild, as the controller's
  // by-name lookups would (the first project of a name wins), without scanning the list once
  // per attribute.
  std::unordered_map<std::string, std::shared_ptr<CGProject>> projectsByName;
  for (const auto& project : cgController_->projects()) {
    if (!project) continue;
    if (auto name = project->name()) projectsByName.try_emplace(std::move(*name), project);
  }
  const auto projectNamed = [&](const std::string& name) -> std::shared_ptr<CGProject> {
    const auto it = projectsByName.find(name);
    return it == projectsByName.end() ? nullptr : it->second;
  };
  // The text of a text field attribute name ("Project Item"); "" when it cannot be found.
  const auto textOf = [&](const std::string& textFieldName) -> std::string {
    const auto parts = splitOn(textFieldName, ' ');
    if (parts.size() != 2) return {};
    const auto project = projectNamed(parts[0]);
    if (!project) return {};
    const auto field = project->publishedItemWithName(parts[1]);
    if (!field) return {};
    return field->currentValue().value_or("");
  };

  auto table = std::make_shared<AttributeTable>();
  // Each project attribute with the record its state was read from.
  std::vector<std::pair<std::shared_ptr<Attribute>, std::shared_ptr<CGProject>>> projectStates;
  for (const auto& name : cgController_->availableAndPublishedProjectNames()) {
    const auto project = projectNamed(name);
    const bool playing = project && project->isPlaying();
    const std::string key = attributeNameForProjectWithName(name);
    const bool defaultOn = defaultStateForProjectWithName(name).value_or(false);
    auto attribute = makeAttribute(key, "MultipleValues", std::vector<std::string>{kOn, kOff},
                                   defaultOn ? kOn : kOff, playing ? kOn : kOff);
    projectStates.emplace_back(attribute, project);
    (*table)[key] = std::move(attribute);
  }
  for (const auto& name : cgController_->availableTextFieldNamesInPublishedProjects()) {
    const std::string key = attributeNameForTextFieldNamed(name);
    (*table)[key] = makeAttribute(key, "Double", std::nullopt, "", textOf(name));
  }
  (*table)[kComingNextName] = makeAttribute(kComingNextName, "Double", std::nullopt, "", "");

  auto names = std::make_shared<std::vector<std::string>>();
  names->reserve(table->size());
  for (const auto& entry : *table) names->push_back(entry.first);
  std::sort(names->begin(), names->end(), caseInsensitiveLess);

  if (const auto hook = tableInstallHook_.load()) hook();

  InstalledTable replaced{generation, std::move(table), std::move(names)};
  {
    std::lock_guard lock(tableInstallMutex_);
    // A project's state that changed in place after this rebuild read it went into the table
    // being replaced: read the states again, so that the new table is not older than the
    // controller. Reports that come after the install update the new table themselves.
    if (inPlaceUpdates_ != inPlaceUpdatesSeen) {
      for (const auto& [attribute, project] : projectStates) {
        attribute->currentValue.store(project && project->isPlaying() ? kOn : kOff);
      }
    }
    attributes_.modify([&](InstalledTable& installed) {
      if (generation > installed.generation) std::swap(installed, replaced);
    });
  }
  replaced = {};  // the old table (or the superseded new one) goes outside the locks

  notifyHostAttributesChanged();
}

void VerantoCG3DidiPlugin::notifyHostAttributesChanged() {
  auto host = delegate();
  if (!host) return;
  const std::string name = _pluginName;
  didi::performAndWait([host, name] { host->attributesChangedForPluginName(name); });
}

std::shared_ptr<VerantoCG3DidiPlugin::Attribute> VerantoCG3DidiPlugin::attributeNamed(
    const std::string& name) const {
  const auto table = attributes_.with([](const InstalledTable& t) { return t.table; });
  const auto it = table->find(name);
  return it == table->end() ? nullptr : it->second;
}

std::string VerantoCG3DidiPlugin::fixedString(const std::string& name, const char* key,
                                              const std::string& fallback) const {
  const auto attribute = attributeNamed(name);
  if (!attribute) return fallback;
  const auto* value = attribute->fixed.if_contains(key);
  if (value == nullptr || !value->is_string()) return fallback;
  return std::string(value->get_string());
}

std::vector<std::string> VerantoCG3DidiPlugin::attributeNames() {
  const auto names = attributes_.with([](const InstalledTable& t) { return t.sortedNames; });
  return names ? *names : std::vector<std::string>();
}

std::string VerantoCG3DidiPlugin::displayNameOfAttributeWithName(const std::string& name) {
  return fixedString(name, kDisplayNameKey, "");
}

std::string VerantoCG3DidiPlugin::typeOfAttributeWithName(const std::string& name) {
  return fixedString(name, kTypeKey, "Double");
}

std::string VerantoCG3DidiPlugin::currentValueOfAttributeWithName(const std::string& name) {
  const auto attribute = attributeNamed(name);
  return attribute ? attribute->currentValue.load() : std::string();
}

std::string VerantoCG3DidiPlugin::defaultValueOfAttributeWithName(const std::string& name) {
  return fixedString(name, kDefaultValueKey, "");
}

std::string VerantoCG3DidiPlugin::directionOfAttributeWithName(const std::string& name) {
  return fixedString(name, kDirectionKey, "");
}

std::optional<std::vector<std::string>> VerantoCG3DidiPlugin::possibleValuesOfAttributeWithName(
    const std::string& name) {
  const auto attribute = attributeNamed(name);
  if (!attribute) return std::vector<std::string>{};
  const auto* value = attribute->fixed.if_contains(kPossibleValuesKey);
  if (value == nullptr || !value->is_array()) return std::nullopt;
  std::vector<std::string> values;
  for (const auto& v : value->get_array()) {
    if (v.is_string()) values.emplace_back(v.get_string());
  }
  return values;
}

std::optional<json::object> VerantoCG3DidiPlugin::attributeDictionaryForName(
    const std::string& name) const {
  const auto attribute = attributeNamed(name);
  if (!attribute) return std::nullopt;
  json::object dictionary = attribute->fixed;
  dictionary[kCurrentValueKey] = attribute->currentValue.load();
  return dictionary;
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
  if (startsWith(attributeName, kProjectPrefix)) {
    const std::string projectName = attributeName.substr(std::char_traits<char>::length(kProjectPrefix));
    // Both asked before anything is sent: a project in any other state gets a stop for "Off".
    const bool playing = cgController_->isProjectWithNamePlaying(projectName);
    const bool stopped = cgController_->isProjectWithNameStopped(projectName);
    if (on && !playing) {
      cgController_->startProject(cgController_->projectWithName(projectName));
    } else if (!on && !stopped) {
      cgController_->stopProject(cgController_->projectWithName(projectName));
    }
  } else if (startsWith(attributeName, kTextPrefix)) {
    const std::string textFieldName = attributeName.substr(std::char_traits<char>::length(kTextPrefix));
    const auto current = cgController_->valueForTextFieldAttributeWithName(textFieldName);
    if (!(current && *current == value)) {
      cgController_->setValueForTextFieldWithName(value, textFieldName);
      if (auto attribute = attributeNamed(attributeName)) attribute->currentValue.store(value);
      if (auto host = delegate()) host->attributeNamedChangedValue(attributeName, value, _pluginName);
    }
  } else if (startsWith(attributeName, kComingNextName)) {
    if (value.empty() && comingNextRunning_) {
      stopComingNextTimer();
      comingNextCurrentValue_.store(value);
    } else {
      writeStringToTechnicalLog("CG3Plugin: set ComingNext value to: '" + value + "'", false, 3,
                                false);
      comingNextCurrentValue_.store(value);
      startComingNextTimerWithString(value);
    }
  }
  return 0;
}

void VerantoCG3DidiPlugin::setCurrentValuesToDefaults() {
  writeStringToTechnicalLog("CG3Plugin: Resetting values to defaults.", false, 3, false);
  cgController_->resetValuesToDefaults();
  setValue("", kComingNextName);
}

void VerantoCG3DidiPlugin::stateForProjectWithName(const std::string& projectName,
                                                   const std::string& value) {
  const std::string name = attributeNameForProjectWithName(projectName);
  if (auto attribute = attributeNamed(name)) attribute->currentValue.store(value);
  if (auto host = delegate()) host->attributeNamedChangedValue(name, value, _pluginName);
}

// ---- coming-next countdown -----------------------------------------------------------------

namespace {

constexpr const char* kComingNextStarting = "CG3Plugin: starting the coming next project";
constexpr const char* kComingNextStopping = "CG3Plugin: stopping the coming next project";

enum class ComingNextStep { None, Start, Stop };

// What one tick decides from the playback position and remaining time, the command's window
// and whether the countdown was on air when the tick began.
ComingNextStep comingNextStepFor(double position, double remaining, double start, double duration,
                                 bool wasRunning) {
  const bool nothingPlaying = position == 0 || remaining == 0;
  bool stop = nothingPlaying && wasRunning;
  bool startStep = false;
  if (start < 0) start = (position + remaining) - std::fabs(start);  // -0 is not below 0
  const double end = start + duration;
  if (position < start) {
    if (wasRunning) stop = true;
  } else if (position < end) {
    // While nothing is playing (P or R of 0) a start is held back: otherwise the stop decided
    // above and this start would alternate on every tick, flapping the projects on and off air.
    if (!wasRunning && !nothingPlaying) startStep = true;
  } else {
    if (wasRunning) stop = true;
  }
  if (stop) return ComingNextStep::Stop;
  return startStep ? ComingNextStep::Start : ComingNextStep::None;
}

}  // namespace

std::shared_ptr<const json::object> VerantoCG3DidiPlugin::comingNextDictionary() const {
  return comingNextDictionary_.load();
}

void VerantoCG3DidiPlugin::setComingNextDictionary(std::shared_ptr<const json::object> dictionary) {
  comingNextDictionary_.store(std::move(dictionary));
}

bool VerantoCG3DidiPlugin::hasComingNextTimer() const {
  std::lock_guard lock(comingNextMutex_);
  return comingNextTimer_ != nullptr;
}

json::object VerantoCG3DidiPlugin::comingNextDictionaryWithString(const std::string& command) {
  json::object dictionary;
  if (characterCount(command) < 6) return dictionary;
  if (command.front() != '#') {
    writeStringToTechnicalLog(
        "CG3Plugin: incorrect coming next value: it does not start with '#'", true, 1, false);
    return dictionary;
  }
  const auto components = splitOn(command, '#');
  if (components.size() < 3) {
    writeStringToTechnicalLog("CG3Plugin: incorrect coming next value: not enough components",
                              true, 1, false);
    return dictionary;
  }
  dictionary["startTime"] = didi::parseLeadingDouble(components[1]);
  const double duration = didi::parseLeadingDouble(components[2]);
  if (duration == 0) {
    writeStringToTechnicalLog(
        "CG3Plugin: incorrect coming next value: invalid duration value (second component)",
        true, 1, false);
    return dictionary;
  }
  dictionary["duration"] = duration;

  json::object textFields;
  // The last component (after the final "#") is never read: every field entry is closed by "#".
  for (std::size_t i = 3; i + 1 < components.size(); ++i) {
    const auto words = splitOn(components[i], ' ');
    if (words.size() < 3) {
      writeStringToTechnicalLog(
          "CG3Plugin: incorrect coming next value: invalid text field string: '" +
              components[i] + "'",
          true, 1, false);
      continue;
    }
    std::string text = words[2];
    for (std::size_t w = 3; w < words.size(); ++w) text += " " + words[w];
    textFields[words[0] + " " + words[1]] = text;
  }
  dictionary["textFields"] = std::move(textFields);
  return dictionary;
}

void VerantoCG3DidiPlugin::startComingNextTimerWithString(const std::string& command) {
  if (auto host = delegate(); !host || !host->respondsToDidiPlaybackStatusDictionary()) {
    writeStringToTechnicalLog("CG3Plugin: Didi version is not supported !", true, 0, true);
    return;
  }
  stopComingNextTimer();
  // Parsed without the lock: what it rejects goes to the host's log.
  auto dictionary = std::make_shared<const json::object>(comingNextDictionaryWithString(command));

  // The handler holds the plug-in weakly: the plug-in's destructor is what ends the timer, so an
  // owning reference here would keep a plug-in the host has dropped ticking forever.
  std::weak_ptr<VerantoCG3DidiPlugin> weak = weak_from_this();
  std::shared_ptr<didi::RepeatingTimer> timer;
  ComingNextEnd replaced;
  {
    std::lock_guard lock(comingNextMutex_);
    // Another host thread may have armed its command since the stop above; this one, the later,
    // replaces it as it would have replaced it before.
    replaced = endComingNextLocked();
    setComingNextDictionary(std::move(dictionary));
    const std::uint64_t epoch = ++comingNextEpoch_;
    using namespace std::chrono_literals;
    timer = didi::RepeatingTimer::create(
        1s, 200ms, 1s,
        [weak, epoch] {
          if (auto self = weak.lock()) self->tick(epoch);
        },
        countdownClock_.executor, countdownClock_.scheduler);
    comingNextTimer_ = timer;
  }
  // Started without the lock; a timer another thread has ended meanwhile does not start.
  timer->start();
  finishComingNextEnd(std::move(replaced));
}

void VerantoCG3DidiPlugin::stopComingNextTimer() {
  ComingNextEnd end;
  {
    std::lock_guard lock(comingNextMutex_);
    end = endComingNextLocked();
  }
  finishComingNextEnd(std::move(end));
}

VerantoCG3DidiPlugin::ComingNextEnd VerantoCG3DidiPlugin::endComingNextLocked() {
  ComingNextEnd end;
  if (!comingNextTimer_) return end;
  end.timer = std::move(comingNextTimer_);
  comingNextTimer_.reset();
  // Ticks of the ended timer that are already under way now see that they are stale, and a
  // start step still going out sees that it was overtaken.
  ++comingNextEpoch_;
  if (comingNextRunning_) {
    comingNextRunning_ = false;
    end.stopStep = true;
    if (!comingNextStartGoingOut_) {
      // The stop requests are this thread's own. A start step still going out may not have
      // sent its starts yet: stops sent now could reach the server before them, so that tick
      // sends them after its own requests instead.
      end.stopRequestsFor = comingNextDictionary();
      if (!end.stopRequestsFor) end.stopRequestsFor = std::make_shared<const json::object>();
      ++comingNextStepsGoingOut_;
    }
  }
  return end;
}

void VerantoCG3DidiPlugin::finishComingNextEnd(ComingNextEnd end) {
  // Safe from inside a tick of this very timer (a host that writes "CG3ComingNext" from a log
  // callback); no tick of it begins afterwards, and one under way finds its epoch stale.
  if (end.timer) end.timer->cancel();
  end.timer.reset();
  if (!end.stopStep) return;
  writeStringToTechnicalLog(kComingNextStopping, false, 3, false);
  if (!end.stopRequestsFor) return;
  struct Done {
    VerantoCG3DidiPlugin& self;
    ~Done() { self.comingNextStepDone(false); }
  } done{*this};
  comingNextStopRequests(*end.stopRequestsFor);
}

void VerantoCG3DidiPlugin::comingNextStepDone(bool startStep) {
  std::lock_guard lock(comingNextMutex_);
  if (startStep) comingNextStartGoingOut_ = false;
  --comingNextStepsGoingOut_;
}

void VerantoCG3DidiPlugin::updateComingNext() { tick(std::nullopt); }

void VerantoCG3DidiPlugin::tick(std::optional<std::uint64_t> timerEpoch) {
  // On the global queue (or the caller's thread through updateComingNext). The host is asked
  // without the lock: it may answer only once one of its threads has finished writing
  // "CG3ComingNext", which takes the lock.
  if (timerEpoch) {
    std::lock_guard lock(comingNextMutex_);
    if (!comingNextTimer_ || *timerEpoch != comingNextEpoch_) return;  // no need to ask the host
  }
  std::optional<json::object> status;
  {
    auto host = delegate();
    if (!host || !host->respondsToDidiPlaybackStatusDictionary()) return;
    status = host->didiPlaybackStatusDictionary();
  }
  const json::object* statusObject = status ? &*status : nullptr;
  const double position = numberFor(statusObject, "position");
  const double remaining = numberFor(statusObject, "remaining");

  // Decide, and record the decision before anything is sent: a host call that comes in while
  // the requests go out sees the state they lead to.
  ComingNextStep step = ComingNextStep::None;
  std::shared_ptr<const json::object> dictionary;
  std::uint64_t epoch = 0;
  {
    std::lock_guard lock(comingNextMutex_);
    // A tick that was already under way when its timer was ended or replaced does nothing.
    if (timerEpoch && (!comingNextTimer_ || *timerEpoch != comingNextEpoch_)) return;
    epoch = comingNextEpoch_;
    dictionary = comingNextDictionary();
    step = comingNextStepFor(position, remaining, numberFor(dictionary.get(), "startTime"),
                             numberFor(dictionary.get(), "duration"), comingNextRunning_);
    // Held back while an older command's requests are still going out (a stop, or a start
    // about to be undone): sent now, this start could reach the server before them and be
    // undone by them. A later tick starts once they are through.
    if (step == ComingNextStep::Start && comingNextStepsGoingOut_ > 0) step = ComingNextStep::None;
    if (step == ComingNextStep::None) return;
    comingNextRunning_ = step == ComingNextStep::Start;
    comingNextStartGoingOut_ = step == ComingNextStep::Start;
    ++comingNextStepsGoingOut_;
  }

  // However the step ends (an exception included), it no longer counts as going out, else every
  // later start would be held back for good.
  struct Done {
    VerantoCG3DidiPlugin& self;
    bool startStep;
    ~Done() { self.comingNextStepDone(startStep); }
  } done{*this, step == ComingNextStep::Start};
  const json::object empty;
  const json::object& fields = dictionary ? *dictionary : empty;
  if (step == ComingNextStep::Stop) {
    writeStringToTechnicalLog(kComingNextStopping, false, 3, false);
    comingNextStopRequests(fields);
    return;
  }
  writeStringToTechnicalLog(kComingNextStarting, false, 3, false);
  const auto started = comingNextStartRequests(fields);
  bool overtaken = false;
  {
    std::lock_guard lock(comingNextMutex_);
    comingNextStartGoingOut_ = false;
    overtaken = comingNextEpoch_ != epoch;
  }
  // A stop or a newer command came in while the requests went out; it wrote the stop step's log
  // line and left the stops to this tick, whose starts had not all gone out. A newer command
  // has nothing on air yet (its starts wait for this step), so the undo spares nothing.
  if (overtaken) comingNextUndoStart(fields, started);
}

void VerantoCG3DidiPlugin::comingNextStopRequests(const json::object& dictionary) {
  const auto* fields = dictionary.if_contains("textFields");
  if (fields == nullptr || !fields->is_object()) return;
  for (const auto& field : fields->get_object()) {
    const std::string key(field.key());
    const std::string projectName = key.substr(0, key.find(' '));
    auto project = cgController_->projectWithName(projectName);
    // One stop per key: the project's status only changes when the server reports it.
    if (project && !project->isStopped()) cgController_->stopProject(project);
  }
}

std::vector<std::shared_ptr<CGProject>> VerantoCG3DidiPlugin::comingNextStartRequests(
    const json::object& dictionary) {
  std::vector<std::shared_ptr<CGProject>> toStart;
  const auto* fields = dictionary.if_contains("textFields");
  if (fields == nullptr || !fields->is_object()) return toStart;
  for (const auto& field : fields->get_object()) {
    const auto parts = splitOn(std::string(field.key()), ' ');
    if (parts.size() != 2) continue;
    const std::string text = field.value().is_string() ? std::string(field.value().get_string())
                                                      : std::string();
    auto project = cgController_->projectWithName(parts[0]);
    cgController_->setValue(text, parts[1], parts[0]);
    if (project && !project->isPlaying() &&
        std::find(toStart.begin(), toStart.end(), project) == toStart.end()) {
      toStart.push_back(project);
    }
  }
  // The texts go first, so each project comes on air already showing them.
  for (const auto& project : toStart) cgController_->startProject(project);
  return toStart;
}

void VerantoCG3DidiPlugin::comingNextUndoStart(
    const json::object& dictionary, const std::vector<std::shared_ptr<CGProject>>& started) {
  // The projects this tick sent a start for, whatever their last known status (the server's
  // report of the start may still be on its way), and the command's other projects that are
  // not stopped; one request each.
  std::vector<std::shared_ptr<CGProject>> toStop = started;
  if (const auto* fields = dictionary.if_contains("textFields"); fields && fields->is_object()) {
    for (const auto& field : fields->get_object()) {
      const std::string key(field.key());
      auto project = cgController_->projectWithName(key.substr(0, key.find(' ')));
      if (project && !project->isStopped() &&
          std::find(toStop.begin(), toStop.end(), project) == toStop.end()) {
        toStop.push_back(project);
      }
    }
  }
  for (const auto& project : toStop) cgController_->stopProject(project);
}
