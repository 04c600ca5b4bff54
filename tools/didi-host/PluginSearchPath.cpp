/*
 * Builds the ordered folder list once, in the constructor, from the variable's value and the
 * executable's folder. find walks that list and returns the first folder holding the bundle.
 */
#include "PluginSearchPath.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

PluginSearchPath::PluginSearchPath(const char* pluginPath, const std::string& executableDirectory,
                                   const std::string& installedRelative,
                                   const std::string& buildRelative) {
  if (pluginPath) {
    // Empty entries are skipped: unlike PATH, an empty entry does not mean the current folder,
    // so a stray colon never makes the host load a bundle from wherever it was started.
    const std::string value = pluginPath;
    std::size_t start = 0;
    // The loop runs until start passes the size, so a last entry without a trailing colon is kept:
    // "a::b" gives a and b, and "a:" gives only a.
    while (start <= value.size()) {
      const auto end = std::min(value.find(':', start), value.size());
      if (end > start) folders_.push_back(value.substr(start, end - start));
      start = end + 1;
    }
  }
  // Without the executable's folder neither relative folder can be placed, so only the variable's
  // entries remain.
  if (executableDirectory.empty()) return;
  const fs::path here(executableDirectory);
  if (!installedRelative.empty()) {
    folders_.push_back((here / installedRelative).lexically_normal().string());
  }
  if (!buildRelative.empty()) {
    auto build = (here / buildRelative).lexically_normal();
    if (!build.has_filename()) build = build.parent_path();  // "bin/.." normalises to "dir/"
    std::error_code ec;
    // With the error code a failed check does not throw; it counts as no cache file, and the build
    // folder is left out.
    if (fs::is_regular_file(build / "CMakeCache.txt", ec)) folders_.push_back(build.string());
  }
}

PluginSearchPath PluginSearchPath::forProcess(const std::string& installedRelative,
                                              const std::string& buildRelative) {
  std::error_code ec;
  // /proc/self/exe exists on Linux; when the link cannot be read, the directory stays empty.
  const auto executable = fs::read_symlink("/proc/self/exe", ec);
  const std::string directory = ec ? std::string() : executable.parent_path().string();
  return PluginSearchPath(std::getenv("DIDI_PLUGIN_PATH"), directory, installedRelative,
                          buildRelative);
}

std::optional<std::string> PluginSearchPath::find(const std::string& bundleName) const {
  for (const auto& folder : folders_) {
    const auto bundle = fs::path(folder) / bundleName;
    std::error_code ec;
    // A folder that cannot be checked is passed over instead of throwing.
    if (fs::is_regular_file(bundle / "Info.json", ec)) return bundle.string();
  }
  return std::nullopt;
}
