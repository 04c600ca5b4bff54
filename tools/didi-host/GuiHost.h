#pragma once
// didi-host --gui: the reference host as a window. A QApplication whose event loop is the SDK's
// main thread (QtMainThreadExecutor), the same DidiHost core as the console, and HostWindow on
// top of it.
#include <functional>
#include <optional>
#include <string>

#include <boost/json/object.hpp>

namespace GuiHost {

struct Options {
  // --demo: starts the CG server the plug-in is to use (the executable's in-process emulator)
  // once the plug-in is loaded, and returns the settings that point the plug-in at it; none,
  // with *error, when it did not start. The window needs only those settings, so it does not
  // depend on the emulator. Empty: the stored settings are applied instead.
  std::function<std::optional<boost::json::object>(std::string* error)> startDemo;
  bool offersPlaybackStatus = true;
  std::string bundle;
  std::string settings;  // the settings file; default ~/.config/didi-host/settings.json
};

// Runs the window until it is closed; returns the process's exit code.
int run(const Options& options, int argc, char** argv);

}  // namespace GuiHost
