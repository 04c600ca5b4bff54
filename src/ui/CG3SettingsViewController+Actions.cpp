// The page's actions: the connection tests and their alerts, Bring backup into step, the
// plug-in's options, the projects table's data source, and the status images.
#include <syslog.h>

#include <utility>

#include <QCheckBox>
#include <QMessageBox>
#include <QPushButton>
#include <QWidget>

#include "platform/ConsoleLog.h"
#include "platform/GlobalQueue.h"
#include "platform/MainThread.h"
#include "ui/CG3SettingsViewController.h"
#include "ui/CG3SettingsViewController_State.h"

using settingspage::index;
using settingspage::kStatusImageNames;
using settingspage::onGuiThread;
using settingspage::qs;

// ---- status image ---------------------------------------------------------------------------

std::string CG3SettingsViewController::connectionStatusImageName() const {
  const auto model = viewModel();
  return wording::statusImageName(model ? model->status() : SettingsViewModel::Status{});
}

QImage CG3SettingsViewController::connectionStatusImage() const {
  return statusImageNamed(connectionStatusImageName());
}

QImage CG3SettingsViewController::statusImageNamed(const std::string& name) const {
  auto& s = *state_;
  if (!s.imagesLoaded) {
    s.imagesLoaded = true;
    for (std::size_t i = 0; i < kStatusImageNames.size(); ++i) {
      const char* file = kStatusImageNames[i];
      const auto path = s.bundle.pathForResource(std::string(file) + ".png");
      if (!path || !s.images[i].load(qs(*path))) {
        didi::consoleLogf("VerantoCG3: the status image {}.png is missing from the bundle", file);
      }
    }
  }
  for (std::size_t i = 0; i < kStatusImageNames.size(); ++i) {
    if (name == kStatusImageNames[i]) return s.images[i];
  }
  return {};
}

bool CG3SettingsViewController::shouldDisplayConnectionStatus() const {
  return state_->tests[index(false)].awaitingResult;
}

// ---- actions --------------------------------------------------------------------------------

void CG3SettingsViewController::testButtonPushed() {
  startTest(Server::Main);
}

void CG3SettingsViewController::startTest(Server server) {
  // The edit in progress counts for this test.
  if (auto& row = state_->rows[index(server == Server::Backup)]) row->focusTestButton();
  commitEdits(server);
  // Off the main thread and straight back, so the reconnection starts after the current event
  // has been handled.
  didi::dispatchGlobal([weak = weak_from_this(), server] {
    didi::asyncMain([weak, server] {
      const auto self = weak.lock();
      if (!self) return;
      const bool backup = server == Server::Backup;
      auto& test = self->state_->tests[index(backup)];
      const std::uint64_t id = ++test.latest;
      test.awaitingResult = true;
      if (!backup) self->state_->stoppedAfterTest = false;
      const auto delegate = self->delegate();
      if (!delegate) {
        // Nobody to connect: the test ends here.
        self->testEnded(server, id, ConnectionAttemptOutcome::Interrupted);
        return;
      }
      // The result comes on whatever thread the attempt ends; it is shown on this one.
      auto ended = [weak, server, id](ConnectionAttemptOutcome outcome) {
        didi::asyncMain([weak, server, id, outcome] {
          if (!onGuiThread()) return;
          if (const auto page = weak.lock()) page->testEnded(server, id, outcome);
        });
      };
      if (backup) {
        delegate->reconnectToBackupServer(std::move(ended));
      } else {
        delegate->reconnectToCGServer(std::move(ended));
      }
    });
  });
}

void CG3SettingsViewController::testEnded(Server server, std::uint64_t id,
                                          ConnectionAttemptOutcome outcome) {
  auto& test = state_->tests[index(server == Server::Backup)];
  // A newer test's result is the one to show (the newer test interrupted this one).
  if (id != test.latest || !test.awaitingResult) return;
  test.awaitingResult = false;
  showConnectionResult(outcome, server);
}

void CG3SettingsViewController::bringIntoStepPushed() {
  const auto pair = pairViewModel();
  if (!pair) return;
  state_->stepCommandsSent = pair->bringBackupIntoStep();
  refreshStep();
}

void CG3SettingsViewController::revealProjectInFinder() {
  ::syslog(LOG_NOTICE, "%s", "Hello");
}

// ---- the plug-in's options (main thread) ------------------------------------------------------

void CG3SettingsViewController::setOptionsModel(std::weak_ptr<PluginOptionsModel> options) {
  state_->options = std::move(options);
  refreshSoon();
}

void CG3SettingsViewController::refreshOptions() {
  auto& s = *state_;
  if (!s.restoreCheckBox) return;
  const auto options = s.options.lock();
  s.restoreCheckBox->setVisible(options != nullptr);
  if (options) s.restoreCheckBox->setChecked(options->restoresAfterRestart());
}

// ---- the projects table's data source (main thread) ----------------------------------------

int CG3SettingsViewController::numberOfRowsInTableView() const {
  return state_->model ? state_->model->rowCount() : 0;
}

QVariant CG3SettingsViewController::objectValue(const std::string& column, int row) const {
  return state_->model ? state_->model->objectValue(column, row) : QVariant();
}

void CG3SettingsViewController::setObjectValue(const QVariant& value, const std::string& column,
                                               int row) {
  if (state_->model) state_->model->setObjectValue(value, column, row);
}

// ---- connection results (main thread) -------------------------------------------------------

// A connection test hears its own attempt's result (startTest); the reports of the connection
// itself show on the page through the view-model.
void CG3SettingsViewController::cgDidConnect() {}
void CG3SettingsViewController::cgDidNotConnect() {}
void CG3SettingsViewController::cgDidDisconnect() {}

void CG3SettingsViewController::setAlertHook(AlertHook hook) {
  state_->alertHook = std::move(hook);
}

void CG3SettingsViewController::showConnectionResult(ConnectionAttemptOutcome outcome,
                                                     Server server) {
  // The alert's loop runs other main-thread work, which may release this page (the plug-in's
  // teardown) or delete its widget (the host's window closing): hold the one, guard the other.
  const auto keepAlive = shared_from_this();
  const bool backup = server == Server::Backup;
  // The main server's test stops communication with it as after every test, and the page says
  // so until it starts again; a backup stays connected either way, there for when the main
  // server fails.
  const auto afterTest = [this, backup] {
    if (!backup) {
      state_->stoppedAfterTest = true;
      if (auto delegate = this->delegate()) delegate->stopCommunication();
    }
    refresh();
  };
  if (!onGuiThread()) {
    // No alert can be shown from here (see refreshSoon); the test still ends.
    afterTest();
    return;
  }
  std::string where;
  if (const auto model = viewModelOf(server)) where = wording::where(model->status().endpoint);
  const auto backupModel = viewModelOf(Server::Backup);
  const auto words =
      wording::testAlert(outcome, where, backup, backupModel && backupModel->status().configured);
  QWidget* parent = state_->view ? state_->view->window() : nullptr;
  QPointer<QMessageBox> alert = new QMessageBox(parent);
  alert->setWindowTitle(qs(words.title));
  alert->setText(qs(words.text));
  alert->setInformativeText(qs(words.informativeText));
  alert->setIcon(outcome == ConnectionAttemptOutcome::Connected ? QMessageBox::Information
                                                                : QMessageBox::Warning);
  alert->setDefaultButton(alert->addButton(QStringLiteral("OK"), QMessageBox::AcceptRole));
  if (state_->alertHook) state_->alertHook(*alert);
  if (alert) alert->exec();
  delete alert.data();
  afterTest();
}
