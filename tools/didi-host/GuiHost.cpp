/*
 * Builds the Qt application, the window and the DidiHost core, loads the plug-in, chooses the
 * settings file, and queues either the demo's settings or the stored ones on the window's command
 * thread before entering the event loop. Shutdown puts the plug-in first: closing the last window
 * unloads it on the command thread, and only its completion quits the loop. When the demo fails,
 * events are pumped by hand until the unload finishes. The SDK runtime is shut down after the
 * window and executor are destroyed.
 */
#include "GuiHost.h"

#include <cstdio>
#include <utility>

#include <QApplication>

#include "DidiHost.h"
#include "HostWindow.h"
#include "SettingsStore.h"
#include "platform/Runtime.h"
#include "qt/QtMainThreadExecutor.h"

namespace GuiHost {

int run(const Options& options, int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("didi-host"));
  // The window decides when to quit: the plug-in goes first, while the loop still runs.
  QApplication::setQuitOnLastWindowClosed(false);
  int status = 0;
  {
    QtMainThreadExecutor mainThread;
    HostWindow window;
    auto host = DidiHost::create(window.listener(), options.offersPlaybackStatus);
    std::string error;
    if (!host->loadPlugin(options.bundle, &error)) {
      std::fprintf(stderr, "didi-host: cannot load the plug-in from %s: %s\n",
                   options.bundle.c_str(), error.c_str());
      return 1;
    }
    if (!options.settings.empty()) {
      host->setSettingsStore(SettingsStore(options.settings));
    } else if (!options.startDemo) {
      host->setSettingsStore(SettingsStore(SettingsStore::defaultPath()));
    }
    window.attach(host);
    if (options.startDemo) {
      const auto demoSettings = options.startDemo(&error);
      if (!demoSettings) {
        std::fprintf(stderr, "didi-host: the emulator did not start: %s\n", error.c_str());
        status = 1;
      } else {
        // The settings are copied into the command and applied on the command thread, not here.
        window.runCommand([settings = *demoSettings](DidiHost& h) { h.applySettings(settings); });
      }
    } else {
      window.runCommand([](DidiHost& h) {
        std::string settingsError;
        if (!h.applyStoredSettings(&settingsError) && !settingsError.empty()) {
          std::fprintf(stderr, "didi-host: %s\n", settingsError.c_str());
        }
      });
    }
    if (status == 0) {
      // Quit is called only from the unload's completion, which is posted back to the main thread
      // after teardown.
      QObject::connect(&app, &QApplication::lastWindowClosed, &window,
                       [&window] { window.unloadPlugin([] { QApplication::quit(); }); });
      window.show();
      status = QApplication::exec();
    } else {
      // No window is shown, but the unload still needs the main thread, so events are processed
      // until its completion sets the flag.
      bool unloaded = false;
      window.unloadPlugin([&unloaded] { unloaded = true; });
      while (!unloaded) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
  }
  // Every SDK thread is stopped and joined while the host's objects still live. The demo's
  // emulator, the executable's, stops after this returns.
  didi::Runtime::instance().shutdown();
  // 1 when the demo did not start; otherwise the event loop's result.
  return status;
}

}  // namespace GuiHost
