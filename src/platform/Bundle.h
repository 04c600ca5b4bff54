#pragma once
#include "platform/SdkExport.h"
// A plug-in bundle: a directory holding Info.json (the information dictionary, with
// "CFBundleShortVersionString" and "CFBundleExecutable", the module's file name), the module
// itself and Resources/.
#include <optional>
#include <string>

#include <boost/json/object.hpp>

#include "platform/Error.h"

namespace didi {

class DIDI_SDK_API Bundle {
 public:
  // Reads <dir>/Info.json. None, with an error that says what is wrong, for a missing
  // directory, a missing or malformed Info.json, or one whose top level is not an object.
  static std::optional<Bundle> open(const std::string& directory, Error* error = nullptr);

  const std::string& bundlePath() const { return path_; }
  const boost::json::object& infoDictionary() const { return info_; }
  // The string under `key` of the information dictionary; none when missing or not a string.
  std::optional<std::string> objectForInfoDictionaryKey(const std::string& key) const;
  // <bundle>/Resources/<name> when that file exists, else none.
  std::optional<std::string> pathForResource(const std::string& name) const;
  // <bundle>/<CFBundleExecutable>; none when the key is missing or not a plain file name.
  std::optional<std::string> executablePath() const;

 private:
  std::string path_;
  boost::json::object info_;
};

}  // namespace didi
