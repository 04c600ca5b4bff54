#pragma once
// The core of the reference host: it loads the plug-in bundle, is the plug-in's host delegate
// (technical log, attribute notifications, playback status), keeps the simulated clip and the
// settings file. The console and JSON-lines faces sit on top of it and see the delegate's
// reports through a Listener.
//
// Threads: commands call the plug-in from a host thread, never from the main thread, which
// keeps running the main loop (rebuilds wait for it). The Listener is called on whatever thread
// the plug-in reports on: log lines on the logging thread, attribute tables on the main thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "PlaybackClock.h"
#include "SettingsStore.h"
#include "host/VerantoDidiPluginProtocol.h"
#include "host/VerantoDidiPluginProtocol_Delegate.h"

class DidiHost : public VerantoDidiPluginProtocol_Delegate,
                 public std::enable_shared_from_this<DidiHost> {
 public:
  struct Listener {
    std::function<void(const std::string& line, std::int32_t level, bool notify)> log;
    std::function<void(const std::string& pluginName)> attributesChanged;
    std::function<void(const std::string& name, const std::string& value,
                       const std::string& pluginName)>
        attributeChanged;
  };

  // offersPlaybackStatus false: a host without didiPlaybackStatusDictionary. Always held by a
  // shared_ptr: the plug-in gets a weak reference to it.
  static std::shared_ptr<DidiHost> create(Listener listener, bool offersPlaybackStatus);
  DidiHost(Listener listener, bool offersPlaybackStatus);

  // Loads the bundle and sets this host as the plug-in's delegate.
  bool loadPlugin(const std::string& bundleDirectory, std::string* error);
  // Hosts a plug-in made in this process instead of one loaded from a bundle (the JSON-lines
  // fuzz target drives the session over a plug-in linked in), and sets this host as its delegate.
  void adoptPlugin(std::shared_ptr<VerantoDidiPluginProtocol> plugin);
  // Tears the plug-in down. Call from a host thread while the main loop still runs: teardown
  // may wait for work that needs the main thread.
  void unloadPlugin();
  std::shared_ptr<VerantoDidiPluginProtocol> plugin() const;

  PlaybackClock& playback() { return playback_; }

  // ---- settings file (none: nothing is persisted) ----------------------------------------
  void setSettingsStore(std::optional<SettingsStore> store);
  std::optional<std::string> settingsPath() const;
  // Hands the stored settings to the plug-in; false when nothing is stored (or unreadable).
  bool applyStoredSettings(std::string* error);
  // setDefaultSettings, then persists what the plug-in reports back.
  void applySettings(const boost::json::value& settings);
  bool saveSettings(std::string* error = nullptr);
  // The plug-in's settings as a person or a client may see them: every password (the main
  // server's and the backup's) replaced by "(set, hidden)" or "(none)".
  boost::json::object settingsForDisplay();
  // Saves the plug-in's default states into the stored settings when they differ from those
  // last stored (the settings page toggles them without an Apply); the rest of the stored
  // settings stays as it was. Called with every new attribute table, which every change of a
  // default state brings.
  void saveDefaultStatesIfChanged();
  // Notes the default states of `settings` as the stored ones.
  void rememberStoredDefaultStates(const boost::json::object& settings);

  // ---- what the faces show -------------------------------------------------------------
  // Every attribute in attributeNames order: name, displayName, type, direction, current,
  // default, possibleValues (an array, or null for none).
  boost::json::array attributeRows();
  boost::json::object attributeRow(const std::string& name);
  // connectionStatusString, isConnected, isAuthenticated, serverVersion, and "backup"
  // (connectionStatusString, isConnected, attributesFollowBackup, differences) when the plug-in
  // feeds a backup server; none when the plug-in does not offer its status.
  std::optional<boost::json::object> statusObject();
  // Sends the backup server what it misses of the main one; none without a backup.
  std::optional<std::size_t> bringBackupIntoStep();
  // Through the plug-in's optional default-state interface; false (with *error) without it.
  bool setDefaultState(bool state, const std::optional<std::string>& projectName,
                       std::string* error);

  // ---- VerantoDidiPluginProtocol_Delegate --------------------------------------------------
  void writeErrorStringToTechnicalLog(const std::string& line, std::int32_t logLevel,
                                      bool notifyUser) override;
  void attributesChangedForPluginName(const std::string& pluginName) override;
  void attributeNamedChangedValue(const std::string& attributeName, const std::string& value,
                                  const std::string& pluginName) override;
  bool respondsToDidiPlaybackStatusDictionary() const override { return offersPlaybackStatus_; }
  std::optional<boost::json::object> didiPlaybackStatusDictionary() override;

 private:
  const Listener listener_;
  const bool offersPlaybackStatus_;
  PlaybackClock playback_;
  mutable std::mutex mutex_;
  std::shared_ptr<VerantoDidiPluginProtocol> plugin_;  // mutex_
  std::optional<SettingsStore> store_;                 // mutex_
  // The default states as last stored or loaded; none before either.
  std::optional<boost::json::value> storedDefaultStates_;  // mutex_
};
