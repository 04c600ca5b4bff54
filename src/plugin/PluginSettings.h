#pragma once
// The plug-in's settings as the host stores them: the CG server's address, port and password,
// and the default state of each project. The host hands the dictionary in and gets one back in
// the same form; the plug-in reads exactly four keys and ignores any other. A plain value: it
// reads and builds dictionaries, and applies nothing itself.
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

  // The dictionary the host gets back: exactly the four keys, in this order.
  boost::json::object dictionary() const;

  std::string hostName;
  std::int32_t portNumber = kDefaultPort;
  std::string password;
  DefaultStates projectsDefaultStates;
};
