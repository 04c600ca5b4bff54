// didi-host: the reference host. It loads the plug-in bundle as the host application would,
// runs the main thread (a didi::MainLoop on the process's main thread, or Qt's event loop in
// the window), and offers three faces over the same core: an interactive console (default),
// JSON lines (--json) and a window (--gui, GuiHost.cpp). --demo starts the CG server emulator
// in-process (DemoEmulator) and points the plug-in at it.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <CLI/CLI.hpp>
#include <boost/json/object.hpp>

#include "ConsoleSession.h"
#include "DemoEmulator.h"
#include "DidiHost.h"
#include "GuiHost.h"
#include "JsonLinesSession.h"
#include "LineWriter.h"
#include "PluginSearchPath.h"
#include "SettingsStore.h"
#include "platform/ConsoleLog.h"
#include "platform/MainThread.h"
#include "platform/Runtime.h"

// The build defines CG3_VERSION (the project's version) and the DIDI_HOST_* search folders
// (cmake/Install.cmake, so that they follow the install layout).

namespace {

struct Options {
  bool json = false;
  bool gui = false;
  bool demo = false;
  bool backup = false;
  bool noPlaybackStatus = false;
  bool verbose = false;
  std::string bundle;  // empty: searched for (PluginSearchPath)
  std::string settings;
};

}  // namespace

int main(int argc, char** argv) {
  Options options;
  CLI::App app{"didi-host: a reference host for the Veranto CG 3 plug-in"};
  app.add_flag("--json", options.json, "JSON lines on stdin/stdout instead of the console");
  app.add_flag("--gui", options.gui, "a window (Qt) instead of the console");
  app.add_flag("--demo", options.demo,
               "start the CG server emulator in-process and connect the plug-in to it");
  app.add_flag("--backup", options.backup,
               "with --demo: a second emulator as the backup CG server (console: emulator "
               "main|backup stop|start|restart)");
  app.set_version_flag("--version", std::string("didi-host ") + CG3_VERSION);
  app.add_option("--bundle", options.bundle,
                 "the plug-in bundle directory (default: " DIDI_HOST_BUNDLE_NAME
                 " in $DIDI_PLUGIN_PATH, the installed plug-in folder, the build tree)");
  app.add_option("--settings", options.settings,
                 "the settings file (default $XDG_CONFIG_HOME/didi-host/settings.json, else "
                 "~/.config/didi-host/settings.json; with --json or --demo only when given)");
  app.add_flag("--no-playback-status", options.noPlaybackStatus,
               "act as a host without the playback status (no coming-next countdown)");
  app.add_flag("--verbose", options.verbose,
               "show the diagnostic console log on stderr in the interactive console");
  CLI11_PARSE(app, argc, argv);

  if (options.gui) {
    DemoEmulator demo;
    GuiHost::Options gui;
    if (options.demo) {
      gui.startDemo = [&demo, &options](std::string* error) -> std::optional<boost::json::object> {
        if (!demo.start(error, options.backup)) return std::nullopt;
        return demo.settings();
      };
    }
    gui.offersPlaybackStatus = !options.noPlaybackStatus;
    gui.bundle = options.bundle;
    gui.settings = options.settings;
    didi::setConsoleLogToStderr(options.verbose);
    const int status = GuiHost::run(gui, argc, argv);
    demo.stop();
    return status;
  }

  // Keep the console readable: diagnostics go to stderr only when asked, or in JSON mode
  // (whose protocol is stdout).
  didi::setConsoleLogToStderr(options.json || options.verbose);

  didi::MainLoop mainLoop;
  mainLoop.install();

  LineWriter out(stdout);
  std::unique_ptr<ConsoleSession> console;
  std::shared_ptr<DidiHost> host;
  if (options.json) {
    host = DidiHost::create(JsonLinesSession::eventListener(out), !options.noPlaybackStatus);
  } else {
    console = std::make_unique<ConsoleSession>(out, options.demo);
    host = DidiHost::create(console->listener(), !options.noPlaybackStatus);
    console->attach(host);
  }

  if (options.bundle.empty()) {
    const auto search =
        PluginSearchPath::forProcess(DIDI_HOST_INSTALLED_PLUGIN_DIR, DIDI_HOST_BUILD_PLUGIN_DIR);
    const auto found = search.find(DIDI_HOST_BUNDLE_NAME);
    if (!found) {
      std::string searched;
      for (const auto& folder : search.folders()) searched += "\n  " + folder;
      std::fprintf(stderr, "didi-host: no %s found (give --bundle) in:%s\n", DIDI_HOST_BUNDLE_NAME,
                   searched.c_str());
      return 1;
    }
    options.bundle = *found;
  }

  std::string error;
  if (!host->loadPlugin(options.bundle, &error)) {
    std::fprintf(stderr, "didi-host: cannot load the plug-in from %s: %s\n", options.bundle.c_str(),
                 error.c_str());
    return 1;
  }

  // The settings file: always in the console, else only when named.
  if (!options.settings.empty()) {
    host->setSettingsStore(SettingsStore(options.settings));
  } else if (!options.json && !options.demo) {
    host->setSettingsStore(SettingsStore(SettingsStore::defaultPath()));
  }

  DemoEmulator demo;
  if (options.demo) {
    std::string emulatorError;
    if (!demo.start(&emulatorError, options.backup)) {
      std::fprintf(stderr, "didi-host: the emulator did not start: %s\n", emulatorError.c_str());
      return 1;
    }
    auto listening = fmt::format("CG server emulator listening on 127.0.0.1:{}", demo.port());
    if (options.backup) {
      listening += fmt::format(", the backup's on 127.0.0.1:{}",
                               demo.settings().at("cgBackupServerPort").to_number<int>());
    }
    if (console) {
      console->setEmulatorControl([&demo](const std::string& which, const std::string& action) {
        return demo.control(which, action);
      });
    }
    // stdout carries only JSON lines in that mode; the line is for a person.
    if (options.json) {
      std::fprintf(stderr, "%s\n", listening.c_str());
    } else {
      out.writeLine(listening);
    }
    host->applySettings(demo.settings());
  } else {
    std::string settingsError;
    if (!host->applyStoredSettings(&settingsError) && !settingsError.empty()) {
      std::fprintf(stderr, "didi-host: %s\n", settingsError.c_str());
    }
  }

  if (console) {
    const auto plugin = host->plugin();
    out.writeLine(
        fmt::format("{} {} loaded from {}. Type help for the commands.", plugin->pluginName(),
                    plugin->pluginVersionString().value_or("(no version)"), options.bundle));
  }

  // Commands run here, on a host thread; the main thread keeps running the main loop, which the
  // plug-in's rebuilds wait for.
  std::thread reader([&] {
    std::unique_ptr<JsonLinesSession> json;
    if (options.json) json = std::make_unique<JsonLinesSession>(host, out);
    std::string line;
    while (std::getline(std::cin, line)) {
      const bool more = json ? json->handleLine(line) : console->handleLine(line);
      if (!more) break;
    }
    host->saveSettings();
    // Teardown while the main loop still runs: work it waits for may need the main thread.
    host->unloadPlugin();
    mainLoop.quit();
  });

  mainLoop.run();
  reader.join();
  // Main-thread work still queued moves to the SDK's own main thread here. A plug-in's last
  // task may still reach this host (a rebuild that was already telling it of a new table), so
  // every SDK thread is stopped and joined while the host's objects still live.
  mainLoop.uninstall();
  didi::Runtime::instance().shutdown();
  demo.stop();
  return 0;
}
