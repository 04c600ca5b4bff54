/*
 * The Qt main window over a DidiHost: a status row, tabs for attributes, playback and plug-in
 * settings, and the technical log. Reports from the plug-in arrive on any thread through the
 * Listener and are posted to the main thread via a shared Bridge; the destructor clears its
 * pointer so late reports are dropped. Commands from the widgets run in order on one serial queue,
 * off the GUI thread. A 100 ms timer polls the status and the playback panel. attach must come
 * before runCommand can do anything, and unloadPlugin must finish before the window is destroyed.
 */
#include "HostWindow.h"

#include <optional>
#include <utility>

#include <QColor>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QSplitter>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "PlaybackPanel.h"
#include "PluginSettingsPanel.h"
#include "QtText.h"
#include "TechnicalLogPanel.h"
#include "platform/MainThread.h"
#include "platform/SerialQueue.h"

namespace json = boost::json;

// What reports from other threads reach: the window while it lives (GUI thread only).
struct HostWindow::Bridge {
  // Cleared in the destructor; posted work checks it before touching the window.
  HostWindow* window = nullptr;
};

struct HostWindow::State {
  std::shared_ptr<DidiHost> host;
  // One queue for every command, so commands run one at a time in the order given.
  std::unique_ptr<didi::SerialQueue> commands =
      std::make_unique<didi::SerialQueue>("didi-host.commands");

  QLabel* statusDot = nullptr;
  QLabel* statusText = nullptr;
  QTabWidget* tabs = nullptr;
  AttributesPanel* attributes = nullptr;
  PlaybackPanel* playback = nullptr;
  PluginSettingsPanel* settings = nullptr;
  TechnicalLogPanel* log = nullptr;
  QTimer* ticker = nullptr;
};

// The bridge is shared so the listener's closures can hold a weak reference that outlives the
// window.
HostWindow::HostWindow() : bridge_(std::make_shared<Bridge>()), state_(std::make_unique<State>()) {
  bridge_->window = this;
  setWindowTitle(QStringLiteral("Didi – reference host"));

  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  auto* statusRow = new QHBoxLayout();
  state_->statusDot = new QLabel(central);
  state_->statusText = new QLabel(QStringLiteral("No plug-in loaded"), central);
  QFont bold = state_->statusText->font();
  bold.setBold(true);
  state_->statusText->setFont(bold);
  statusRow->addWidget(state_->statusDot);
  statusRow->addWidget(state_->statusText, 1);
  layout->addLayout(statusRow);

  auto* splitter = new QSplitter(Qt::Vertical, central);
  state_->tabs = new QTabWidget(splitter);
  splitter->addWidget(state_->tabs);
  state_->attributes = new AttributesPanel(
      [this](const std::string& name, const std::string& value) { setAttributeValue(name, value); },
      state_->tabs);
  state_->tabs->addTab(state_->attributes, QStringLiteral("&Attributes"));
  state_->playback = new PlaybackPanel(state_->tabs);
  state_->tabs->addTab(state_->playback, QStringLiteral("&Playback"));
  state_->settings = new PluginSettingsPanel(
      [this] {
        runCommand([](DidiHost& host) {
          // Apply hands the plug-in's own current settings, as edited on its page, back to
          // applySettings so they are applied and saved.
          if (auto plugin = host.plugin()) host.applySettings(plugin->defaultSettings());
        });
      },
      state_->tabs);
  state_->tabs->addTab(state_->settings, QStringLiteral("Plug-in &settings"));
  state_->log = new TechnicalLogPanel(splitter);
  splitter->addWidget(state_->log);
  splitter->setStretchFactor(0, 3);
  splitter->setStretchFactor(1, 2);
  layout->addWidget(splitter, 1);
  setCentralWidget(central);
  resize(900, 640);

  state_->ticker = new QTimer(this);
  state_->ticker->setInterval(100);
  // Status and playback are polled, not pushed: every 100 ms both are read again.
  connect(state_->ticker, &QTimer::timeout, this, [this] {
    refreshStatus();
    state_->playback->refresh();
  });
  state_->ticker->start();
}

HostWindow::~HostWindow() {
  // Cleared first, so reports already posted to the main thread find no window.
  bridge_->window = nullptr;
  // The command thread has nothing left that waits for this thread (unloadPlugin ran before).
  state_->commands.reset();
}

// ---- reports from the plug-in (any thread) ----------------------------------------------------

DidiHost::Listener HostWindow::listener() {
  DidiHost::Listener listener;
  const std::weak_ptr<Bridge> bridge = bridge_;
  // Each report hops to the main thread; it runs only if the Bridge still exists and still names a
  // window.
  const auto onGui = [bridge](std::function<void(HostWindow&)> work) {
    // Never waits: the plug-in may be waiting for the main thread itself (a rebuild).
    didi::asyncMain([bridge, work = std::move(work)] {
      if (auto b = bridge.lock(); b && b->window) work(*b->window);
    });
  };
  listener.log = [onGui](const std::string& line, std::int32_t level, bool notify) {
    // Captured by value, since the caller's strings may be gone when the main thread runs this.
    onGui([=](HostWindow& w) { w.state_->log->append(line, level, notify); });
  };
  listener.attributesChanged = [onGui](const std::string&) {
    // The plug-in name is ignored; the whole table is read again from the host.
    onGui([](HostWindow& w) { w.reloadAttributes(); });
  };
  listener.attributeChanged = [onGui](const std::string& name, const std::string& value,
                                      const std::string&) {
    onGui([=](HostWindow& w) { w.state_->attributes->update(name, value); });
  };
  return listener;
}

void HostWindow::attach(std::shared_ptr<DidiHost> host) {
  state_->host = std::move(host);
  // The panel keeps a pointer into the host, which state_->host keeps alive.
  state_->playback->setClock(state_->host ? &state_->host->playback() : nullptr);
  reloadAttributes();
  refreshStatus();
  const auto plugin = state_->host ? state_->host->plugin() : nullptr;
  // The settings view belongs on the main thread; the host asks for it there.
  state_->settings->showPage(plugin ? static_cast<QWidget*>(plugin->settingsView()) : nullptr);
  if (plugin) {
    setWindowTitle(
        QStringLiteral("Didi – reference host – %1 %2")
            .arg(qs(plugin->pluginName()), qs(plugin->pluginVersionString().value_or(""))));
  }
}

// ---- commands (the command thread) ------------------------------------------------------------

void HostWindow::runCommand(std::function<void(DidiHost&)> command) {
  auto host = state_->host;
  // Commands are dropped silently before attach or once the queue is gone.
  if (!host || !state_->commands) return;
  state_->commands->async([host, command = std::move(command)] { command(*host); });
}

void HostWindow::setAttributeValue(const std::string& name, const std::string& value) {
  runCommand([name, value](DidiHost& host) {
    // setValue takes the value first and the attribute name second.
    if (auto plugin = host.plugin()) plugin->setValue(value, name);
  });
}

void HostWindow::unloadPlugin(std::function<void()> done) {
  auto host = state_->host;
  if (!host || !state_->commands) {
    // With nothing to unload, done runs at once on the caller's thread.
    if (done) done();
    return;
  }
  state_->commands->async([host, done = std::move(done)]() mutable {
    // Settings are saved before the plug-in goes, while it can still report them; done is then
    // posted to the main thread.
    host->saveSettings();
    host->unloadPlugin();
    didi::asyncMain(std::move(done));
  });
}

// ---- what the window shows ----------------------------------------------------------------------

void HostWindow::reloadAttributes() {
  // With no host an empty array clears the table.
  state_->attributes->reload(state_->host ? state_->host->attributeRows() : json::array());
}

void HostWindow::refreshStatus() {
  const auto status = state_->host ? state_->host->statusObject() : std::nullopt;
  // Red with no status, amber when connected but not authenticated, green when both.
  QColor colour(0xd0, 0x33, 0x2b);
  QString text = QStringLiteral("No plug-in status");
  if (status) {
    const bool connected = status->at("isConnected").as_bool();
    const bool authenticated = status->at("isAuthenticated").as_bool();
    if (connected) colour = authenticated ? QColor(0x2e, 0xa0, 0x43) : QColor(0xe8, 0xa3, 0x17);
    text =
        QStringLiteral("CG server: %1").arg(textOf(status->if_contains("connectionStatusString")));
    const QString version = textOf(status->if_contains("serverVersion"));
    if (connected && !version.isEmpty()) text += QStringLiteral("  (version %1)").arg(version);
    if (const auto* backup = status->if_contains("backup"); backup && backup->is_object()) {
      const auto& pair = backup->as_object();
      text +=
          QStringLiteral("   Backup: %1").arg(textOf(pair.if_contains("connectionStatusString")));
      if (pair.at("attributesFollowBackup").as_bool()) {
        text += QStringLiteral(" (the attributes follow the backup)");
      }
      const auto count = pair.at("differences").as_array().size();
      // The last comparison counts only while both are up to be compared.
      if (count > 0 && connected && pair.at("isConnected").as_bool()) {
        text += QStringLiteral(", out of step (%1)").arg(count);
      }
    }
  }
  state_->statusDot->setText(QStringLiteral("●"));
  state_->statusDot->setStyleSheet(
      QStringLiteral("color: %1; font-size: 16pt;").arg(colour.name()));
  state_->statusText->setText(text);
}

QTableView* HostWindow::attributeTable() const {
  return state_->attributes->table();
}
QStandardItemModel* HostWindow::attributeModel() const {
  return state_->attributes->model();
}
QTabWidget* HostWindow::tabs() const {
  return state_->tabs;
}
QTreeWidget* HostWindow::logView() const {
  return state_->log->view();
}
int HostWindow::rowOfAttribute(const std::string& name) const {
  return state_->attributes->rowOfAttribute(name);
}
