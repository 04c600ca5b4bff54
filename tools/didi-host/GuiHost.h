#pragma once
// didi-host --gui: the reference host as a window. A QApplication whose event loop is the SDK's
// main thread (QtMainThreadExecutor), the same DidiHost core as the console, and HostWindow on
// top of it.
#include <memory>
#include <string>

#include "cg3-emulator/CG3Emulator.h"

class DidiHost;

namespace GuiHost {

struct Options {
  bool demo = false;  // start the CG server emulator in-process and connect to it
  bool offersPlaybackStatus = true;
  std::string bundle;
  std::string settings;  // the settings file; default ~/.config/didi-host/settings.json
};

// Runs the window until it is closed; returns the process's exit code.
int run(const Options& options, int argc, char** argv);

// The demo's CG server emulator on 127.0.0.1 (an OS-picked port) with the default fixture,
// and the settings that point the plug-in at it; null when it did not start.
std::unique_ptr<didi::emulator::CG3Emulator> startDemoEmulator(std::string* error);
void applyDemoSettings(DidiHost& host, const didi::emulator::CG3Emulator& emulator);

}  // namespace GuiHost
