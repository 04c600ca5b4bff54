#include "GuiHost.h"

#include <cstdio>
#include <utility>

#include <QApplication>

#include <boost/json/object.hpp>

#include "DidiHost.h"
#include "HostWindow.h"
#include "SettingsStore.h"
#include "platform/Runtime.h"
#include "qt/QtMainThreadExecutor.h"

namespace GuiHost {

std::unique_ptr<didi::emulator::CG3Emulator> startDemoEmulator(std::string* error) {
  didi::emulator::CG3Emulator::Options options;
  options.port = 0;
  options.fixture = didi::emulator::CG3Emulator::defaultFixture();
  auto emulator = std::make_unique<didi::emulator::CG3Emulator>(std::move(options));
  didi::Error startError;
  if (!emulator->start(&startError)) {
    if (error) *error = startError.localizedDescription;
    return nullptr;
  }
  return emulator;
}

void applyDemoSettings(DidiHost& host, const didi::emulator::CG3Emulator& emulator) {
  host.applySettings(
      boost::json::object{{"cgServerIPAddress", "127.0.0.1"},
                          {"cgServerPort", emulator.port()},
                          {"cgServerPassword", didi::emulator::EmulatorOptions{}.password}});
}

int run(const Options& options, int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("didi-host"));
  // The window decides when to quit: the plug-in goes first, while the loop still runs.
  QApplication::setQuitOnLastWindowClosed(false);
  int status = 0;
  std::unique_ptr<didi::emulator::CG3Emulator> emulator;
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
    } else if (!options.demo) {
      host->setSettingsStore(SettingsStore(SettingsStore::defaultPath()));
    }
    window.attach(host);
    if (options.demo) {
      emulator = startDemoEmulator(&error);
      if (!emulator) {
        std::fprintf(stderr, "didi-host: the emulator did not start: %s\n", error.c_str());
        status = 1;
      } else {
        window.runCommand([&emu = *emulator](DidiHost& h) { applyDemoSettings(h, emu); });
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
      QObject::connect(&app, &QApplication::lastWindowClosed, &window,
                       [&window] { window.unloadPlugin([] { QApplication::quit(); }); });
      window.show();
      status = QApplication::exec();
    } else {
      bool unloaded = false;
      window.unloadPlugin([&unloaded] { unloaded = true; });
      while (!unloaded) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
  }
  // Every SDK thread is stopped and joined while the host's objects still live.
  didi::Runtime::instance().shutdown();
  if (emulator) emulator->stop();
  return status;
}

}  // namespace GuiHost
