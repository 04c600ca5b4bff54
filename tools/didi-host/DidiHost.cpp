/*
 * Holds the loaded plug-in, the optional settings file and the last-stored default states behind
 * one mutex, and acts as the plug-in's delegate. Methods copy what they need under the lock and
 * then call the plug-in or the file without holding it. Settings flow three ways:
 * applyStoredSettings loads the file into the plug-in; applySettings and setDefaultState push to
 * the plug-in and then save what it reports back; every attribute rebuild saves the default states
 * alone if they changed. The views build JSON from the plug-in's attribute calls and from its
 * optional status, backup and default-state interfaces, found by dynamic_cast.
 */
#include "DidiHost.h"

#include <utility>

#include "host/PluginLoader.h"
#include "host/VerantoDidiPluginDefaultStates.h"
#include "platform/ConsoleLog.h"
#include "platform/Error.h"

namespace json = boost::json;

std::shared_ptr<DidiHost> DidiHost::create(Listener listener, bool offersPlaybackStatus) {
  // make_shared guarantees the shared_ptr ownership that weak_from_this in adoptPlugin needs; on
  // an object not owned by a shared_ptr it would yield an empty weak reference.
  return std::make_shared<DidiHost>(std::move(listener), offersPlaybackStatus);
}

DidiHost::DidiHost(Listener listener, bool offersPlaybackStatus)
    : listener_(std::move(listener)), offersPlaybackStatus_(offersPlaybackStatus) {}

bool DidiHost::loadPlugin(const std::string& bundleDirectory, std::string* error) {
  didi::Error loadError;
  auto plugin = didi::loadPlugin(bundleDirectory, &loadError);
  if (!plugin) {
    if (error) *error = loadError.localizedDescription;
    return false;
  }
  adoptPlugin(std::move(plugin));
  return true;
}

void DidiHost::adoptPlugin(std::shared_ptr<VerantoDidiPluginProtocol> plugin) {
  // The delegate is set before the plug-in is published under the lock, and as a weak reference,
  // so the plug-in never keeps the host alive.
  plugin->setDelegate(weak_from_this());
  std::lock_guard lock(mutex_);
  plugin_ = std::move(plugin);
}

void DidiHost::unloadPlugin() {
  std::shared_ptr<VerantoDidiPluginProtocol> plugin;
  {
    std::lock_guard lock(mutex_);
    // The plug-in is moved out under the lock but destroyed after it is released, so delegate
    // callbacks or plugin() calls made during teardown do not wait on mutex_.
    plugin = std::move(plugin_);
    plugin_.reset();
  }
  plugin.reset();  // the teardown, outside the lock
}

std::shared_ptr<VerantoDidiPluginProtocol> DidiHost::plugin() const {
  std::lock_guard lock(mutex_);
  return plugin_;
}

// ---- settings ---------------------------------------------------------------------------

void DidiHost::setSettingsStore(std::optional<SettingsStore> store) {
  std::lock_guard lock(mutex_);
  store_ = std::move(store);
}

std::optional<std::string> DidiHost::settingsPath() const {
  std::lock_guard lock(mutex_);
  if (!store_) return std::nullopt;
  return store_->path();
}

bool DidiHost::applyStoredSettings(std::string* error) {
  std::optional<SettingsStore> store;
  {
    std::lock_guard lock(mutex_);
    // The store is copied under the lock so the file is read without holding it.
    store = store_;
  }
  auto p = plugin();
  // Without a store or a plug-in this returns false and leaves *error as it was; GuiHost relies on
  // an empty error to stay quiet.
  if (!store || !p) return false;
  auto settings = store->load(error);
  if (!settings) return false;
  p->setDefaultSettings(*settings);
  // The baseline is what the plug-in reports after taking the settings, not the file's raw
  // contents, so the next rebuild compares like with like.
  rememberStoredDefaultStates(p->defaultSettings());
  return true;
}

void DidiHost::applySettings(const json::value& settings) {
  if (auto p = plugin()) {
    p->setDefaultSettings(settings);
    // The save's outcome is not reported here; without a store nothing is written.
    saveSettings();
  }
}

boost::json::object DidiHost::settingsForDisplay() {
  auto p = plugin();
  if (!p) return {};
  auto settings = p->defaultSettings();
  // For each password key present: "" becomes "(none)", "abc" becomes "(set, hidden)", and a value
  // that is not a string also counts as set. An absent key stays absent.
  for (const char* key : {"cgServerPassword", "cgBackupServerPassword"}) {
    const auto* value = settings.if_contains(key);
    if (!value) continue;
    const bool set = !(value->is_string() && value->get_string().empty());
    settings[key] = set ? "(set, hidden)" : "(none)";
  }
  return settings;
}

bool DidiHost::saveSettings(std::string* error) {
  std::optional<SettingsStore> store;
  {
    std::lock_guard lock(mutex_);
    store = store_;
  }
  auto p = plugin();
  if (!store || !p) return false;
  const auto settings = p->defaultSettings();
  // The baseline moves only after a successful save, so after a failed one the next rebuild tries
  // again.
  if (!store->save(settings, error)) return false;
  rememberStoredDefaultStates(settings);
  return true;
}

void DidiHost::rememberStoredDefaultStates(const json::object& settings) {
  const auto* states = settings.if_contains("cgProjectsDefaultStates");
  std::lock_guard lock(mutex_);
  // A missing key is recorded as an empty object, the same value saveDefaultStatesIfChanged uses
  // for absence.
  storedDefaultStates_ = states ? *states : json::value(json::object());
}

void DidiHost::saveDefaultStatesIfChanged() {
  std::optional<SettingsStore> store;
  std::optional<json::value> stored;
  {
    std::lock_guard lock(mutex_);
    store = store_;
    stored = storedDefaultStates_;
  }
  auto p = plugin();
  if (!store || !p) return;
  const auto current = p->defaultSettings();
  const auto* states = current.if_contains("cgProjectsDefaultStates");
  const json::value now = states ? *states : json::value(json::object());
  // Nothing stored or loaded yet counts as no default states.
  if (now == stored.value_or(json::value(json::object()))) return;
  // Only the default states change in the file: connection settings edited on the page but not
  // applied stay out of it until they are.
  json::object settings;
  // Starts from the file as it stands; a missing, unreadable or non-object file leaves an object
  // holding only the default states.
  if (auto file = store->load(); file && file->is_object()) settings = file->get_object();
  settings["cgProjectsDefaultStates"] = now;
  std::string error;
  // On failure the baseline stays old, so the next rebuild retries the save.
  if (!store->save(settings, &error)) {
    didi::consoleLogf("didi-host: could not save the default states: {}", error);
    return;
  }
  std::lock_guard lock(mutex_);
  storedDefaultStates_ = now;
}

// ---- views ------------------------------------------------------------------------------

json::object DidiHost::attributeRow(const std::string& name) {
  json::object row;
  auto p = plugin();
  if (!p) return row;
  row["name"] = name;
  row["displayName"] = p->displayNameOfAttributeWithName(name);
  row["type"] = p->typeOfAttributeWithName(name);
  row["direction"] = p->directionOfAttributeWithName(name);
  row["current"] = p->currentValueOfAttributeWithName(name);
  row["default"] = p->defaultValueOfAttributeWithName(name);
  // null means the attribute has no list of values, which is kept apart from an empty list.
  if (auto values = p->possibleValuesOfAttributeWithName(name)) {
    json::array array;
    for (const auto& v : *values) array.emplace_back(v);
    row["possibleValues"] = std::move(array);
  } else {
    row["possibleValues"] = nullptr;
  }
  return row;
}

json::array DidiHost::attributeRows() {
  json::array rows;
  auto p = plugin();
  if (!p) return rows;
  // Each row asks the plug-in again for every property of that attribute; with no plug-in the
  // array is empty.
  for (const auto& name : p->attributeNames()) rows.emplace_back(attributeRow(name));
  return rows;
}

std::optional<json::object> DidiHost::statusObject() {
  auto p = plugin();
  // No plug-in, or one without the status interface, fails the cast and gives none.
  auto* status = dynamic_cast<VerantoDidiPluginStatus*>(p.get());
  if (!status) return std::nullopt;
  json::object object{{"connectionStatusString", status->connectionStatusString()},
                      {"isConnected", status->isConnected()},
                      {"isAuthenticated", status->isAuthenticated()},
                      {"serverVersion", status->serverVersion()}};
  // The backup server beside it, when the plug-in feeds one.
  auto* pair = dynamic_cast<VerantoDidiPluginBackupStatus*>(p.get());
  // The backup object appears only when the plug-in has a backup server; otherwise the status
  // holds the main server alone.
  if (pair && pair->hasBackupServer()) {
    json::array differences;
    for (const auto& difference : pair->backupDifferences()) differences.emplace_back(difference);
    object["backup"] =
        json::object{{"connectionStatusString", pair->backupConnectionStatusString()},
                     {"isConnected", pair->isBackupConnected()},
                     {"attributesFollowBackup", pair->attributesFollowBackup()},
                     {"differences", std::move(differences)}};
  }
  return object;
}

std::optional<std::size_t> DidiHost::bringBackupIntoStep() {
  auto p = plugin();
  auto* pair = dynamic_cast<VerantoDidiPluginBackupStatus*>(p.get());
  if (!pair || !pair->hasBackupServer()) return std::nullopt;
  return pair->bringBackupIntoStep();
}

bool DidiHost::setDefaultState(bool state, const std::optional<std::string>& projectName,
                               std::string* error) {
  auto p = plugin();
  auto* states = dynamic_cast<VerantoDidiPluginDefaultStates*>(p.get());
  if (!states) {
    if (error) *error = "the plug-in offers no default states";
    return false;
  }
  states->setDefaultState(state, projectName);
  // saveSettings persists all of the plug-in's settings, so connection settings pending in the
  // plug-in are written too.
  saveSettings();
  return true;
}

// ---- host delegate ---------------------------------------------------------------------

void DidiHost::writeErrorStringToTechnicalLog(const std::string& line, std::int32_t logLevel,
                                              bool notifyUser) {
  if (listener_.log) listener_.log(line, logLevel, notifyUser);
}

void DidiHost::attributesChangedForPluginName(const std::string& pluginName) {
  if (listener_.attributesChanged) listener_.attributesChanged(pluginName);
  // The listener is told first, then the default states are saved if changed; both run on the
  // thread that reports the rebuild.
  saveDefaultStatesIfChanged();
}

void DidiHost::attributeNamedChangedValue(const std::string& attributeName,
                                          const std::string& value, const std::string& pluginName) {
  if (listener_.attributeChanged) listener_.attributeChanged(attributeName, value, pluginName);
}

std::optional<json::object> DidiHost::didiPlaybackStatusDictionary() {
  // Matches respondsToDidiPlaybackStatusDictionary, so a host built without playback status
  // returns none even if asked.
  if (!offersPlaybackStatus_) return std::nullopt;
  return playback_.statusDictionary();
}
