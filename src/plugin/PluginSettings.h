#pragma once
// The plug-in's settings as the host stores them: the CG server's address, port and password,
// the default state of each project, and optionally a backup CG server's address, port and
// password. The host hands the dictionary in and gets one back in the same form; the plug-in
// reads these keys and ignores any other. A plain value: it reads and builds dictionaries, and
// applies nothing itself.
#include <cstdint>
#include <string>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

class PluginSettings {
 public:
  // Project name -> default state, with the values as the host stored them (booleans, or
  // numbers read by their truth).
  using DefaultStates = boost::json::object;

  static constexpr std::int32_t kDefaultPort = 2001;

  // Reads a settings dictionary. Null, or anything other than an object, counts as empty, and a
  // key that is missing or holds a value of the wrong kind takes its default.
  static PluginSettings fromDictionary(const boost::json::value& settings);

  // The dictionary the host gets back: the four keys of the main server and the default states,
  // in this order, then the backup's three when a backup address is set (else none of them),
  // then "cgRestoreAfterRestart": true when it is on.
  boost::json::object dictionary() const;
  // A backup server to feed: its address is set.
  bool hasBackup() const { return !backupHostName.empty(); }

  std::string hostName;
  std::int32_t portNumber = kDefaultPort;
  std::string password;
  DefaultStates projectsDefaultStates;
  // Read and written with the same rules as the main server's.
  std::string backupHostName;
  std::int32_t backupPortNumber = kDefaultPort;
  std::string backupPassword;
  // After an unplanned loss, a CG server that reconnects is brought back to what the host last
  // sent ("cgRestoreAfterRestart"; in the dictionary only when on).
  bool restoreAfterRestart = false;
};
