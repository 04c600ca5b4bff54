#include "plugin/PluginSettings.h"

#include <utility>

#include "platform/JsonText.h"
#include "platform/NumberParsing.h"

namespace json = boost::json;

namespace {

constexpr const char* kHostKey = "cgServerIPAddress";
constexpr const char* kPortKey = "cgServerPort";
constexpr const char* kPasswordKey = "cgServerPassword";
constexpr const char* kDefaultStatesKey = "cgProjectsDefaultStates";
constexpr const char* kBackupHostKey = "cgBackupServerIPAddress";
constexpr const char* kBackupPortKey = "cgBackupServerPort";
constexpr const char* kBackupPasswordKey = "cgBackupServerPassword";
constexpr const char* kRestoreKey = "cgRestoreAfterRestart";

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
  if (port <= 0) return PluginSettings::kDefaultPort;
  return didi::saturatingInt32(port);
}

// The default-state map of the settings, copied whole: the host gets back exactly the values
// it stored (a 1 stays 1). Only a value's truth is used when a state is needed.
PluginSettings::DefaultStates defaultStatesSetting(const json::object* settings) {
  if (settings == nullptr) return {};
  const auto* value = settings->if_contains(kDefaultStatesKey);
  if (value == nullptr || !value->is_object()) return {};
  return value->get_object();
}

}  // namespace

PluginSettings PluginSettings::fromDictionary(const json::value& settings) {
  const json::object* dictionary = settings.is_object() ? &settings.get_object() : nullptr;
  PluginSettings read;
  read.hostName = stringSetting(dictionary, kHostKey);
  read.password = stringSetting(dictionary, kPasswordKey);
  read.portNumber = portFromSetting(int64Setting(dictionary, kPortKey));
  read.projectsDefaultStates = defaultStatesSetting(dictionary);
  read.backupHostName = stringSetting(dictionary, kBackupHostKey);
  read.backupPassword = stringSetting(dictionary, kBackupPasswordKey);
  read.backupPortNumber = portFromSetting(int64Setting(dictionary, kBackupPortKey));
  // A boolean, or a number read by its truth; anything else is off.
  read.restoreAfterRestart =
      dictionary != nullptr &&
      didi::jsonTruthValue(dictionary->if_contains(kRestoreKey)).value_or(false);
  return read;
}

json::object PluginSettings::dictionary() const {
  json::object settings;
  settings[kHostKey] = hostName;
  settings[kPortKey] = static_cast<std::int64_t>(portNumber);
  settings[kPasswordKey] = password;
  settings[kDefaultStatesKey] = projectsDefaultStates;
  // Without a backup address the dictionary is what it always was: the four keys and nothing
  // else (a backup port or password without an address feeds no server).
  if (hasBackup()) {
    settings[kBackupHostKey] = backupHostName;
    settings[kBackupPortKey] = static_cast<std::int64_t>(backupPortNumber);
    settings[kBackupPasswordKey] = backupPassword;
  }
  // Off, the key is left out: the dictionary is what it was before the setting existed.
  if (restoreAfterRestart) settings[kRestoreKey] = true;
  return settings;
}
