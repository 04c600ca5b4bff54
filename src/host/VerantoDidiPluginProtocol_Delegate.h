#pragma once
#include "platform/SdkExport.h"
// The host delegate: what a host offers the plug-in. Dictionaries are Boost.JSON objects.
#include <cstdint>
#include <optional>
#include <string>

#include <boost/json/object.hpp>

// The levels of the host's technical log that the plug-in writes at.
namespace didi::technicalLog {
inline constexpr std::int32_t kUnsupportedHost = 0;  // the host lacks what a feature needs
inline constexpr std::int32_t kFailure = 1;          // a command, or a value the user wrote, failed
inline constexpr std::int32_t kConnection = 2;       // connected, lost, failed to connect
inline constexpr std::int32_t kInformation = 3;      // what the plug-in is doing
}  // namespace didi::technicalLog

class DIDI_SDK_API VerantoDidiPluginProtocol_Delegate {
 public:
  virtual ~VerantoDidiPluginProtocol_Delegate() = default;

  // Each technical-log line, on the logging thread.
  virtual void writeErrorStringToTechnicalLog(const std::string& line, std::int32_t logLevel,
                                              bool notifyUser) = 0;
  // After every rebuild of the attribute table, on the main thread; the sender waits for it.
  virtual void attributesChangedForPluginName(const std::string& pluginName) = 0;
  // attributeNamed:changedValue:pluginName:, on the thread of the write.
  virtual void attributeNamedChangedValue(const std::string& attributeName,
                                          const std::string& value,
                                          const std::string& pluginName) = 0;

  // didiPlaybackStatusDictionary is optional: a host that offers it overrides both. The
  // plug-in asks respondsToDidiPlaybackStatusDictionary() before every use.
  virtual bool respondsToDidiPlaybackStatusDictionary() const { return false; }
  // "position" and "remaining" as numbers; none when nothing is playing.
  virtual std::optional<boost::json::object> didiPlaybackStatusDictionary() { return std::nullopt; }
};
