#pragma once
#include "platform/SdkExport.h"
// The plug-in protocol: what a host calls on a plug-in. Creation (initWithBundle:) is the
// module's exported entry point (PluginEntry.h); teardown is the destroy entry point.
// Dictionaries are Boost.JSON values. No exception crosses this interface.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "host/VerantoDidiPluginProtocol_Delegate.h"

class DIDI_SDK_API VerantoDidiPluginProtocol {
 public:
  virtual ~VerantoDidiPluginProtocol() = default;

  virtual std::int32_t startAndSetCurrentValuesToDefaults(bool setValuesToDefaults) = 0;
  virtual void stop() = 0;

  // Not owning: the plug-in keeps a weak reference.
  virtual void setDelegate(std::weak_ptr<VerantoDidiPluginProtocol_Delegate> delegate) = 0;
  virtual std::shared_ptr<VerantoDidiPluginProtocol_Delegate> delegate() const = 0;

  // The settings dictionary (an object; null or any other kind counts as empty).
  virtual void setDefaultSettings(const boost::json::value& settings) = 0;
  virtual boost::json::object defaultSettings() = 0;

  virtual std::vector<std::string> attributeNames() = 0;
  virtual std::string pluginName() = 0;
  virtual std::optional<std::string> pluginVersionString() = 0;

  virtual std::string displayNameOfAttributeWithName(const std::string& name) = 0;
  virtual std::string typeOfAttributeWithName(const std::string& name) = 0;
  virtual std::string currentValueOfAttributeWithName(const std::string& name) = 0;
  virtual std::string defaultValueOfAttributeWithName(const std::string& name) = 0;
  virtual std::string directionOfAttributeWithName(const std::string& name) = 0;
  // None for an attribute without possible values; an empty list for an unknown name.
  virtual std::optional<std::vector<std::string>> possibleValuesOfAttributeWithName(
      const std::string& name) = 0;
  virtual std::int32_t setValue(const std::string& value, const std::string& attributeName) = 0;

  virtual void setCurrentlyPlayingClipInfo(const boost::json::value& info) = 0;
  // The settings view (main thread); an opaque toolkit view, or null when the plug-in offers
  // none in this build.
  virtual void* settingsView() = 0;

  // Outside the protocol proper; hosts call them too.
  virtual void didiDidApplySettings(const boost::json::value& settings) = 0;
  virtual void defaultSettingsHaveChanged() = 0;
  virtual void setCurrentValuesToDefaults() = 0;
};

// An optional status interface that a plug-in object may also implement, for hosts and tools
// that show the connection state (found with dynamic_cast).
class DIDI_SDK_API VerantoDidiPluginStatus {
 public:
  virtual ~VerantoDidiPluginStatus() = default;
  virtual std::string connectionStatusString() = 0;
  virtual bool isConnected() = 0;
  virtual bool isAuthenticated() = 0;
  virtual std::string serverVersion() = 0;
};

// An optional interface of a plug-in that can feed a backup server beside its main one, for
// hosts and tools that show the pair (found with dynamic_cast). Without a backup configured,
// hasBackupServer() is false and the rest says nothing.
class DIDI_SDK_API VerantoDidiPluginBackupStatus {
 public:
  virtual ~VerantoDidiPluginBackupStatus() = default;
  virtual bool hasBackupServer() = 0;
  virtual std::string backupConnectionStatusString() = 0;
  virtual bool isBackupConnected() = 0;
  // True while the attributes come from the backup (the main server is not connected, the
  // backup is).
  virtual bool attributesFollowBackup() = 0;
  // What the last comparison of the two servers found (the first ones in the technical log);
  // none while they are in step.
  virtual std::vector<std::string> backupDifferences() = 0;
  // Sends the backup the states and texts in which it differs from the main server; returns
  // how many commands went out (on a queue of their own: the call does not wait for them).
  virtual std::size_t bringBackupIntoStep() = 0;
};
