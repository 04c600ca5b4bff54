// Renders the pictures the README shows, against the CG server emulator, on whatever Qt
// platform runs (scripts/screenshots uses the offscreen one):
//   settings-connected.png     the plug-in's settings page, connected
//   settings-wrong-password.png  the page when the CG server refuses the password
//   settings-unreachable.png   the page after a failed connection (nothing listening)
//   host-window.png            the reference host's window: attributes, status, technical log
//   backup-pair.png            the settings page with a main and a backup CG server out of step
// Usage: cg3-screenshots <bundle folder> <output folder>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTableView>

#include <boost/json/object.hpp>

#include "DidiHost.h"
#include "HostWindow.h"
#include "cg3-emulator/CG3Emulator.h"
#include "platform/MainThread.h"
#include "platform/Runtime.h"
#include "qt/QtMainThreadExecutor.h"

namespace {

// Runs Qt's events until pred() holds (bounded); the plug-in's reports arrive through them.
bool waitFor(const std::function<bool()>& pred,
             std::chrono::seconds timeout = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Let the last refreshes, the window's status poll and the layouts settle.
  const auto settled = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
  while (std::chrono::steady_clock::now() < settled) {
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

bool save(QWidget* widget, const QDir& folder, const char* name) {
  const QString path = folder.filePath(QString::fromLatin1(name));
  if (!widget->grab().save(path, "PNG")) {
    std::fprintf(stderr, "cg3-screenshots: cannot write %s\n", qPrintable(path));
    return false;
  }
  std::printf("wrote %s\n", qPrintable(path));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  if (argc != 3) {
    std::fprintf(stderr, "usage: cg3-screenshots <bundle folder> <output folder>\n");
    return 2;
  }
  const std::string bundle = argv[1];
  const QDir out(QString::fromLocal8Bit(argv[2]));
  int status = 0;
  const auto check = [&](bool ok, const char* what) {
    if (!ok) {
      std::fprintf(stderr, "cg3-screenshots: %s\n", what);
      status = 1;
    }
    return ok;
  };

  // The usual CG server port makes the pictures read like a real installation.
  didi::emulator::CG3Emulator::Options options;
  options.port = 2001;
  options.fixture = didi::emulator::CG3Emulator::defaultFixture();
  auto emulator = std::make_unique<didi::emulator::CG3Emulator>(options);
  if (!emulator->start()) {
    options.port = 0;
    emulator = std::make_unique<didi::emulator::CG3Emulator>(options);
    if (!emulator->start()) return 1;
  }
  const boost::json::object settings{{"cgServerIPAddress", "127.0.0.1"},
                                     {"cgServerPort", emulator->port()},
                                     {"cgServerPassword", options.password}};
  {
    QtMainThreadExecutor mainThread;
    HostWindow window;
    auto host = DidiHost::create(window.listener(), true);
    std::string error;
    if (!host->loadPlugin(bundle, &error)) {
      std::fprintf(stderr, "cg3-screenshots: %s\n", error.c_str());
      return 1;
    }
    window.attach(host);
    window.resize(960, 680);
    window.show();
    auto* page = window.tabs()->widget(2)->findChild<QWidget*>("CG3SettingsPage");
    const auto plugin = host->plugin();
    auto* status_ = dynamic_cast<VerantoDidiPluginStatus*>(plugin.get());
    const auto statusIs = [&](const char* text) {
      return status_ && status_->connectionStatusString() == text;
    };

    window.runCommand([settings](DidiHost& h) { h.applySettings(settings); });
    check(waitFor([&] {
            return statusIs("Connected") && !status_->serverVersion().empty() &&
                   window.rowOfAttribute("CG3Project Weather") >= 0;
          }),
          "the plug-in did not connect");
    // Some life in the table and the log: a project on air, a default state, a text, and a
    // command the plug-in rejects (a problem line).
    window.setAttributeValue("CG3Project Weather", "On");
    window.setAttributeValue("CG3Text Lower_Third Name", "Alex Example");
    window.runCommand([](DidiHost& h) {
      std::string ignored;
      h.setDefaultState(true, std::string("Breaking_News"), &ignored);
    });
    // The server fails one command: a failure the operator is told of.
    emulator->setReplyMode(didi::emulator::ReplyMode::HtmlError, "projects/lower-third/play");
    window.setAttributeValue("CG3Project Lower_Third", "On");
    window.setAttributeValue("CG3ComingNext", "#-30#0#Lower_Third Name Alex#");
    check(waitFor([&] {
            const int row = window.rowOfAttribute("CG3Project Weather");
            return row >= 0 &&
                   window.attributeModel()->item(row, HostWindow::kCurrent)->text() == "On";
          }),
          "the project did not come on");
    window.tabs()->setCurrentIndex(0);
    waitFor([] { return true; });
    check(save(&window, out, "host-window.png"), "host window");

    // The settings page alone, at a usual settings-page size.
    window.tabs()->setCurrentIndex(2);
    page->setParent(nullptr);
    page->resize(600, 460);
    page->show();
    waitFor([] { return true; });
    check(page && save(page, out, "settings-connected.png"), "connected page");

    // The host applies what the page holds now (default states included), with a wrong
    // password, then the right one once the server has gone.
    auto current = plugin->defaultSettings();
    auto wrong = current;
    wrong["cgServerPassword"] = "not-the-password";
    window.runCommand([wrong](DidiHost& h) { h.applySettings(wrong); });
    check(waitFor([&] { return statusIs("Invalid Password"); }), "no Invalid Password");
    check(save(page, out, "settings-wrong-password.png"), "wrong-password page");

    emulator->stop();
    window.runCommand([current](DidiHost& h) { h.applySettings(current); });
    check(waitFor([&] { return statusIs("Not Connected"); }), "still connected");
    check(save(page, out, "settings-unreachable.png"), "unreachable page");

    // A main and a backup server, the backup out of step (a project on air on it alone).
    if (check(emulator->restart(), "the emulator did not start again")) {
      auto backupOptions = options;
      backupOptions.port = 0;
      didi::emulator::CG3Emulator backup(backupOptions);
      if (check(backup.start(), "the backup emulator did not start")) {
        auto pair = current;
        pair["cgBackupServerIPAddress"] = "127.0.0.1";
        pair["cgBackupServerPort"] = backup.port();
        pair["cgBackupServerPassword"] = options.password;
        window.runCommand([pair](DidiHost& h) { h.applySettings(pair); });
        auto* backupStatus = dynamic_cast<VerantoDidiPluginBackupStatus*>(plugin.get());
        check(waitFor([&] {
                return statusIs("Connected") && backupStatus && backupStatus->isBackupConnected();
              }),
              "the pair did not connect");
        backup.setProjectStatus("breaking-news", "Stopped");
        check(waitFor([&] { return !backupStatus->backupDifferences().empty(); }),
              "the pair was not found out of step");
        page->resize(600, 640);
        check(save(page, out, "backup-pair.png"), "backup pair page");
      }
      window.runCommand([current](DidiHost& h) { h.applySettings(current); });
      waitFor(
          [&] { return !dynamic_cast<VerantoDidiPluginBackupStatus&>(*plugin).hasBackupServer(); });
    }

    bool unloaded = false;
    window.unloadPlugin([&unloaded] { unloaded = true; });
    waitFor([&] { return unloaded; });
  }
  didi::Runtime::instance().shutdown();
  emulator.reset();
  return status;
}
