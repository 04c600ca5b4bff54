#pragma once
// Where didi-host looks for a plug-in bundle when it is not given one, in this order:
//   1. each folder named in $DIDI_PLUGIN_PATH (colon-separated, like PATH);
//   2. the installed plug-in folder, found relative to the executable's own folder, so that an
//      installed tree works wherever its prefix is;
//   3. the build tree's bundle folder, relative to the executable, only when the executable runs
//      from a build tree (that folder holds CMakeCache.txt), so an installed host never looks
//      beside its prefix.
// A folder holds the bundle when <folder>/<bundle name>/Info.json exists.
#include <optional>
#include <string>
#include <vector>

class PluginSearchPath {
 public:
  // The folders in search order. pluginPath is the variable's value (null when unset);
  // executableDirectory may be empty when unknown, which leaves out the relative folders.
  PluginSearchPath(const char* pluginPath, const std::string& executableDirectory,
                   const std::string& installedRelative, const std::string& buildRelative);

  // This process's search path: $DIDI_PLUGIN_PATH and the folder of /proc/self/exe.
  static PluginSearchPath forProcess(const std::string& installedRelative,
                                     const std::string& buildRelative);

  const std::vector<std::string>& folders() const { return folders_; }
  // The first <folder>/<bundleName> that holds Info.json, or none.
  std::optional<std::string> find(const std::string& bundleName) const;

 private:
  std::vector<std::string> folders_;
};
