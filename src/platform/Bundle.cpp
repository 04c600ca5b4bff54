/*
 * Loads a plug-in bundle by parsing its Info.json into a JSON object, then answers lookups against
 * that dictionary and the bundle directory. open() fails with a Bundle-domain error whose code
 * names the cause. The path lookups refuse names that could leave the directory, so the paths they
 * return lie directly inside the bundle or its Resources folder.
 */
#include "platform/Bundle.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include <boost/json/parse.hpp>

namespace didi {
namespace {

// Codes of the Bundle domain, one per way open() fails; malformed JSON and a non-object top level
// share code 3.
enum BundleErrorCode {
  kBundleNoDirectory = 1,
  kBundleInfoMissing = 2,
  kBundleInfoMalformed = 3,
};

void setError(Error* error, int code, std::string description) {
  if (error) *error = Error{kBundleErrorDomain, code, std::move(description)};
}

}  // namespace

std::optional<Bundle> Bundle::open(const std::string& directory, Error* error) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // The error_code overload keeps filesystem failures, such as a denied permission, from throwing;
  // they count as no directory.
  if (directory.empty() || !fs::is_directory(directory, ec)) {
    setError(error, kBundleNoDirectory, "No bundle directory at \"" + directory + "\".");
    return std::nullopt;
  }
  const fs::path infoPath = fs::path(directory) / "Info.json";
  std::ifstream in(infoPath, std::ios::binary);
  // Both must hold: the stream must open and the path must be a regular file, so a directory named
  // Info.json is refused.
  if (!fs::is_regular_file(infoPath, ec) || !in) {
    setError(error, kBundleInfoMissing,
             "Info.json is missing in the bundle \"" + directory + "\".");
    return std::nullopt;
  }
  std::ostringstream text;
  text << in.rdbuf();
  boost::system::error_code parseError;
  boost::json::value info = boost::json::parse(text.str(), parseError);
  if (parseError) {
    setError(error, kBundleInfoMalformed,
             "Info.json of the bundle \"" + directory + "\" is malformed: " + parseError.message() +
                 ".");
    return std::nullopt;
  }
  if (!info.is_object()) {
    setError(error, kBundleInfoMalformed,
             "Info.json of the bundle \"" + directory +
                 "\" is malformed: its top level is not "
                 "an object.");
    return std::nullopt;
  }
  Bundle bundle;
  bundle.path_ = directory;
  while (bundle.path_.size() > 1 && bundle.path_.back() == '/') bundle.path_.pop_back();
  bundle.info_ = std::move(info.get_object());
  return bundle;
}

std::optional<std::string> Bundle::objectForInfoDictionaryKey(const std::string& key) const {
  const auto* value = info_.if_contains(key);
  if (!value || !value->is_string()) return std::nullopt;
  return std::string(value->get_string());
}

std::optional<std::string> Bundle::pathForResource(const std::string& name) const {
  // A resource is a file directly inside Resources/; a name that climbs out is not one.
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
    return std::nullopt;
  }
  const std::string path = path_ + "/Resources/" + name;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  return path;
}

std::optional<std::string> Bundle::executablePath() const {
  const auto name = objectForInfoDictionaryKey("CFBundleExecutable");
  // The module must be a file of the bundle itself: no path, no way out of the directory.
  if (!name || name->empty() || name->find('/') != std::string::npos ||
      name->find("..") != std::string::npos || name->find('\0') != std::string::npos ||
      *name == ".") {
    return std::nullopt;
  }
  return path_ + "/" + *name;
}

}  // namespace didi
