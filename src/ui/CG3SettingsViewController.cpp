#include "ui/CG3SettingsViewController.h"

#include <syslog.h>

#include <array>
#include <atomic>
#include <limits>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>
#include <QThread>
#include <QUiLoader>
#include <QWidget>

#include <boost/json/value.hpp>

#include "platform/ConsoleLog.h"
#include "platform/GlobalQueue.h"
#include "platform/MainThread.h"
#include "ui/ControllerSettingsViewModel.h"
#include "ui/PublishedProjectsModel.h"

namespace {

constexpr int kStatusImageSize = 32;
constexpr int kMinimumPort = 1;
constexpr int kMaximumPort = 65535;

QString qs(const std::string& text) {
  return QString::fromStdString(text);
}

// The three states the status image shows, each with its image (Resources/<name>.png) and the
// words of its tooltip.
struct StatusImage {
  const char* name;
  const char* description;
};
constexpr std::array<StatusImage, 3> kStatusImages{{
    {CG3SettingsViewController::kStatusAvailable, "Connected: the CG server accepts the password"},
    {CG3SettingsViewController::kStatusPartiallyAvailable,
     "Connected, but the CG server refused the password"},
    {CG3SettingsViewController::kStatusUnavailable, "Not connected to the CG server"},
}};

std::string statusImageDescription(const std::string& name) {
  for (const auto& image : kStatusImages) {
    if (name == image.name) return image.description;
  }
  return {};
}

// How the page names a server and its test, in the texts it shares between the main server's
// row and the backup's.
struct ServerWords {
  const char* server;  // "CG server", "backup CG server"
  const char* test;    // the button that tests it
};
constexpr ServerWords kMainWords{"CG server", "Test Connection"};
constexpr ServerWords kBackupWords{"backup CG server", "Test Backup"};

// The status image for a connection's state (its name, by what it shows).
const char* statusImageNameFor(const SettingsViewModel::Status& status) {
  if (!status.connected) return CG3SettingsViewController::kStatusUnavailable;
  return status.authenticated ? CG3SettingsViewController::kStatusAvailable
                              : CG3SettingsViewController::kStatusPartiallyAvailable;
}

// What a connection's state means and what to do about it, naming the server of the live
// connection (or of the last one), not the fields' edits.
QString statusDetail(const SettingsViewModel::Status& status, const ServerWords& words,
                     bool stoppedAfterTest) {
  const QString server = QString::fromUtf8(words.server);
  const auto& endpoint = status.endpoint;
  const QString where = QStringLiteral("%1:%2").arg(qs(endpoint.hostName)).arg(endpoint.portNumber);
  QString detail;
  if (status.connecting) {
    detail = QStringLiteral("Connecting to the %1 at %2…").arg(server, where);
  } else if (status.connected && status.authenticated) {
    detail =
        QStringLiteral("The %1 at %2 is reachable and accepts the password.").arg(server, where);
  } else if (status.connected) {
    detail = QStringLiteral(
                 "The %1 at %2 is reachable but refused the password. Correct the "
                 "password, then apply the settings in the host.")
                 .arg(server, where);
  } else if (!status.wantsConnection) {
    detail = stoppedAfterTest
                 ? QStringLiteral(
                       "The connection test has ended, and as after every test, communication "
                       "with the %1 is stopped. Apply the settings in the host to "
                       "connect again.")
                       .arg(server)
                 : QStringLiteral(
                       "Communication with the %1 is stopped. Apply the settings in "
                       "the host to connect.")
                       .arg(server);
  } else if (!status.compatible) {
    detail = QStringLiteral("The %1 at %2 does not speak API v1.1 (CG server generation 3).")
                 .arg(server, where);
  } else if (endpoint.hostName.empty()) {
    detail = QStringLiteral(
                 "No %1 address is set. Enter the %1's host name or IP address, then "
                 "apply the settings in the host.")
                 .arg(server);
  } else {
    detail = QStringLiteral(
                 "No connection to the %1 at %2. Check that it is running and that "
                 "the address and port are right.")
                 .arg(server, where);
  }
  // Edits wait for the next connection; the status above is the live connection's.
  if (status.settingsWaitForNextConnection) {
    detail += QStringLiteral(
                  "\nThe edited settings take effect at the next connection: %1, or "
                  "applying the settings in the host.")
                  .arg(QString::fromUtf8(words.test));
  }
  return detail;
}

// The application's GUI thread is the calling one: widgets may be made and touched here.
bool onGuiThread() {
  const auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  return app != nullptr && QThread::currentThread() == app->thread();
}

}  // namespace

struct CG3SettingsViewController::CreateTag {};

struct CG3SettingsViewController::State {
  State(std::string nib, didi::Bundle b) : nibName(std::move(nib)), bundle(std::move(b)) {}

  const std::string nibName;
  const didi::Bundle bundle;

  // Main thread, apart from the view-model and its subscription, which the plug-in's teardown
  // may clear from any thread.
  std::weak_ptr<CG3SettingsViewController_Delegate> delegate;
  // What the page shows of each server: the main one's, and the backup's row.
  struct Watched {
    std::shared_ptr<RESTCGController> cgController;
    std::shared_ptr<SettingsViewModel> viewModel;
    SettingsViewModel::Subscription subscription;
  };
  mutable std::mutex viewModelMutex;
  std::array<Watched, 2> watched;  // viewModelMutex; by Server
  std::shared_ptr<PairViewModel> pair;  // viewModelMutex
  // A refresh is queued on the main thread and has not run yet.
  std::atomic<bool> refreshQueued{false};

  bool shouldDisplayConnectionStatus = false;
  // The latest connection test; an older test's result is not shown.
  std::uint64_t connectionTest = 0;
  // The latest test's alert has been dismissed and communication stopped, as after every test;
  // until communication is started again the page says so.
  bool stoppedAfterTest = false;
  // A port the person entered that is no TCP port; shown beside the field until the next edit.
  std::optional<int> refusedPort;
  // The latest test of the backup; an older one's result is not shown.
  std::uint64_t backupTest = 0;
  // Commands "Bring backup into step" sent, shown until the next comparison.
  std::optional<std::size_t> stepCommandsSent;

  bool viewLoadAttempted = false;
  QPointer<QWidget> view;
  QPointer<QTableView> projectsTableView;
  QPointer<QProgressBar> connectingIndicator;
  QPointer<QLabel> statusImage;
  QPointer<QLabel> statusText;
  QPointer<QLabel> statusDetail;
  QPointer<QLabel> serverVersion;
  QPointer<QLineEdit> hostField;
  QPointer<QSpinBox> portField;
  QPointer<QLabel> portError;
  QPointer<QLineEdit> passwordField;
  QPointer<QPushButton> testButton;
  QPointer<QWidget> backupBox;
  QPointer<QLabel> backupStatusImage;
  QPointer<QLabel> backupStatusText;
  QPointer<QLabel> backupStatusDetail;
  QPointer<QLabel> backupStepText;
  QPointer<QPushButton> backupTestButton;
  QPointer<QPushButton> bringIntoStepButton;
  QPointer<PublishedProjectsModel> model;

  // The status images, read from the bundle once (in kStatusImages' order).
  mutable bool imagesLoaded = false;
  mutable std::array<QImage, kStatusImages.size()> images;

  AlertHook alertHook;
};

// ---- creation and teardown ------------------------------------------------------------------

CG3SettingsViewController::CG3SettingsViewController(const CreateTag&, std::string nibName,
                                                     didi::Bundle bundle)
    : state_(std::make_unique<State>(std::move(nibName), std::move(bundle))) {}

std::shared_ptr<CG3SettingsViewController> CG3SettingsViewController::create(std::string nibName,
                                                                             didi::Bundle bundle) {
  return std::make_shared<CG3SettingsViewController>(CreateTag{}, std::move(nibName),
                                                     std::move(bundle));
}

SettingsViewController::Factory CG3SettingsViewController::factory() {
  return [](const std::string& nibName,
            const didi::Bundle& bundle) -> std::shared_ptr<SettingsViewController> {
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
      didi::consoleLog("VerantoCG3: no settings view: the host runs no Qt widget application");
      return nullptr;
    }
    if (!onGuiThread()) {
      didi::consoleLog(
          "VerantoCG3: no settings view: it was asked for outside the application's GUI thread");
      return nullptr;
    }
    // The page's refreshes and reports run as main-thread tasks: they must land on this thread.
    if (!didi::isMainThread()) {
      didi::consoleLog(
          "VerantoCG3: no settings view: the host's main thread is not Qt's GUI thread (a Qt "
          "host installs a QtMainThreadExecutor)");
      return nullptr;
    }
    return create(nibName, bundle);
  };
}

CG3SettingsViewController::~CG3SettingsViewController() {
  state_->delegate.reset();
  setViewModel(nullptr);
  setPairViewModel(nullptr);
  // The widget is ours unless a host's window took it and deleted it already. Widgets belong
  // to the GUI thread: from anywhere else it is left to that thread's event loop.
  if (QWidget* view = state_->view.data()) {
    if (QThread::currentThread() == view->thread()) {
      delete view;
    } else {
      view->deleteLater();
    }
  }
}

// ---- the view -------------------------------------------------------------------------------

void* CG3SettingsViewController::view() {
  return widget();
}

QWidget* CG3SettingsViewController::widget() {
  if (!state_->viewLoadAttempted) {
    state_->viewLoadAttempted = true;
    loadView();
  }
  return state_->view.data();
}

bool CG3SettingsViewController::isViewLoaded() const {
  return !state_->view.isNull();
}

QTableView* CG3SettingsViewController::projectsTableView() const {
  return state_->projectsTableView.data();
}

QProgressBar* CG3SettingsViewController::connectingIndicator() const {
  return state_->connectingIndicator.data();
}

void CG3SettingsViewController::loadView() {
  const auto path = state_->bundle.pathForResource(state_->nibName + ".ui");
  if (!path) {
    didi::consoleLogf("VerantoCG3: the bundle {} has no interface description {}.ui",
                      state_->bundle.bundlePath(), state_->nibName);
    return;
  }
  QFile file(qs(*path));
  if (!file.open(QIODevice::ReadOnly)) {
    didi::consoleLogf("VerantoCG3: cannot read {}", *path);
    return;
  }
  QUiLoader loader;
  // Standard widgets only: no designer plug-ins of whatever else is installed get loaded.
  loader.clearPluginPaths();
  QWidget* view = loader.load(&file);
  if (view == nullptr) {
    didi::consoleLogf("VerantoCG3: cannot load {}: {}", *path, loader.errorString().toStdString());
    return;
  }
  auto& s = *state_;
  s.view = view;
  s.projectsTableView = view->findChild<QTableView*>("_projectsTableView");
  s.connectingIndicator = view->findChild<QProgressBar*>("_connectingIndicator");
  s.statusImage = view->findChild<QLabel*>("statusImage");
  s.statusText = view->findChild<QLabel*>("statusText");
  s.statusDetail = view->findChild<QLabel*>("statusDetail");
  s.serverVersion = view->findChild<QLabel*>("serverVersion");
  s.hostField = view->findChild<QLineEdit*>("hostField");
  s.portField = view->findChild<QSpinBox*>("portField");
  s.portError = view->findChild<QLabel*>("portError");
  s.passwordField = view->findChild<QLineEdit*>("passwordField");
  s.testButton = view->findChild<QPushButton*>("testButton");
  s.backupBox = view->findChild<QWidget*>("backupBox");
  s.backupStatusImage = view->findChild<QLabel*>("backupStatusImage");
  s.backupStatusText = view->findChild<QLabel*>("backupStatusText");
  s.backupStatusDetail = view->findChild<QLabel*>("backupStatusDetail");
  s.backupStepText = view->findChild<QLabel*>("backupStepText");
  s.backupTestButton = view->findChild<QPushButton*>("backupTestButton");
  s.bringIntoStepButton = view->findChild<QPushButton*>("bringIntoStepButton");
  // Shown only while there is a backup server.
  if (s.backupBox) s.backupBox->hide();
  if (s.backupStatusImage) s.backupStatusImage->setFixedSize(kStatusImageSize, kStatusImageSize);

  // A busy bar (no range) animates by itself while it is shown; it is shown while a
  // connection attempt runs, and keeps its place in the layout while hidden.
  if (s.connectingIndicator) {
    s.connectingIndicator->setRange(0, 0);
    s.connectingIndicator->setTextVisible(false);
    QSizePolicy policy = s.connectingIndicator->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    s.connectingIndicator->setSizePolicy(policy);
  }
  if (s.statusText) {
    QFont font = s.statusText->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.25);
    s.statusText->setFont(font);
  }
  if (s.statusImage) s.statusImage->setFixedSize(kStatusImageSize, kStatusImageSize);
  // The field shows whatever port is stored, valid or not; an edit outside the valid ports is
  // refused when it is committed, with the reason beside it.
  if (s.portField) {
    s.portField->setRange(std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
  }
  if (s.portError) {
    s.portError->setStyleSheet(QStringLiteral("color: #b00020;"));
    s.portError->setWordWrap(true);
    s.portError->hide();
  }
  if (s.projectsTableView) {
    s.model = new PublishedProjectsModel(view);
    // A toggle goes to the plug-in once; the row shows it already.
    QObject::connect(s.model, &PublishedProjectsModel::defaultStateEdited, view,
                     [weak = weak_from_this()](const QString& name, bool state) {
                       if (const auto self = weak.lock()) {
                         if (auto delegate = self->delegate()) {
                           delegate->setDefaultState(state, name.toStdString());
                         }
                       }
                     });
    s.projectsTableView->setModel(s.model);
    s.projectsTableView->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    s.projectsTableView->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    s.projectsTableView->verticalHeader()->hide();
  }
  connectControls();
  refresh();
}

void CG3SettingsViewController::connectControls() {
  auto& s = *state_;
  const std::weak_ptr<CG3SettingsViewController> weak = weak_from_this();
  // Edits reach the controller through its set-by-name keys when the field is left or Return
  // is pressed (and before a connection test), so they show in the plug-in's settings.
  if (s.hostField) {
    QObject::connect(s.hostField, &QLineEdit::editingFinished, s.view, [weak] {
      if (auto self = weak.lock()) self->commitEdits();
    });
  }
  if (s.portField) {
    // Only what the person changes counts as an edit (refreshes block the spin box's signals).
    QObject::connect(s.portField, &QSpinBox::valueChanged, s.view,
                     [field = s.portField] { field->setProperty("edited", true); });
    QObject::connect(s.portField, &QSpinBox::editingFinished, s.view, [weak] {
      if (auto self = weak.lock()) self->commitEdits();
    });
  }
  if (s.passwordField) {
    s.passwordField->setEchoMode(QLineEdit::Password);
    QObject::connect(s.passwordField, &QLineEdit::editingFinished, s.view, [weak] {
      if (auto self = weak.lock()) self->commitEdits();
    });
  }
  if (s.testButton) {
    QObject::connect(s.testButton, &QPushButton::clicked, s.view, [weak] {
      if (auto self = weak.lock()) self->testButtonPushed();
    });
  }
  if (s.backupTestButton) {
    QObject::connect(s.backupTestButton, &QPushButton::clicked, s.view, [weak] {
      if (auto self = weak.lock()) self->backupTestButtonPushed();
    });
  }
  if (s.bringIntoStepButton) {
    QObject::connect(s.bringIntoStepButton, &QPushButton::clicked, s.view, [weak] {
      if (auto self = weak.lock()) self->bringIntoStepPushed();
    });
  }
}

// Whatever the person changed in the fields goes to the controller; fields left as they were
// are not written back (a port the spin box cannot show stays as it is).
void CG3SettingsViewController::commitEdits() {
  auto& s = *state_;
  const auto model = viewModel();
  if (!model) return;
  if (s.hostField && s.hostField->isModified()) {
    model->setHostName(s.hostField->text().trimmed().toStdString());
    s.hostField->setModified(false);
  }
  if (s.portField && s.portField->property("edited").toBool()) {
    const int port = s.portField->value();
    if (port < kMinimumPort || port > kMaximumPort) {
      // Refused: the stored port stays, and the page says why.
      s.refusedPort = port;
    } else {
      s.refusedPort.reset();
      if (port != model->settings().portNumber) model->setPortNumber(port);
    }
  }
  if (s.portField) s.portField->setProperty("edited", false);
  if (s.passwordField && s.passwordField->isModified()) {
    model->setPassword(s.passwordField->text().toStdString());
    s.passwordField->setModified(false);
  }
  refreshFields();
}

// ---- what the page shows ---------------------------------------------------------------------

std::shared_ptr<RESTCGController> CG3SettingsViewController::cgController() const {
  std::lock_guard lock(state_->viewModelMutex);
  return state_->watched[0].cgController;
}

std::shared_ptr<SettingsViewModel> CG3SettingsViewController::viewModel() const {
  std::lock_guard lock(state_->viewModelMutex);
  return state_->watched[0].viewModel;
}

std::shared_ptr<SettingsViewModel> CG3SettingsViewController::backupViewModel() const {
  std::lock_guard lock(state_->viewModelMutex);
  return state_->watched[1].viewModel;
}

void CG3SettingsViewController::setCgController(std::shared_ptr<RESTCGController> controller) {
  {
    std::lock_guard lock(state_->viewModelMutex);
    if (controller == state_->watched[0].cgController) return;
    state_->watched[0].cgController = controller;
  }
  setViewModel(controller ? std::make_shared<ControllerSettingsViewModel>(std::move(controller))
                          : nullptr);
}

void CG3SettingsViewController::setPairViewModel(std::shared_ptr<PairViewModel> pair) {
  {
    std::lock_guard lock(state_->viewModelMutex);
    state_->pair = std::move(pair);
  }
  watchPairsBackup();
}

std::shared_ptr<PairViewModel> CG3SettingsViewController::pairViewModel() const {
  std::lock_guard lock(state_->viewModelMutex);
  return state_->pair;
}

void CG3SettingsViewController::watchPairsBackup() {
  const auto pair = pairViewModel();
  auto backup = pair ? pair->backup() : nullptr;
  if (backup != backupViewModel()) watch(Server::Backup, std::move(backup));
}

void CG3SettingsViewController::setViewModel(std::shared_ptr<SettingsViewModel> viewModel) {
  watch(Server::Main, std::move(viewModel));
}

void CG3SettingsViewController::watch(Server which, std::shared_ptr<SettingsViewModel> viewModel) {
  SettingsViewModel::Subscription ended;
  std::shared_ptr<SettingsViewModel> previous;
  {
    std::lock_guard lock(state_->viewModelMutex);
    auto& watched = state_->watched[static_cast<std::size_t>(which)];
    ended = std::move(watched.subscription);
    watched.subscription.reset();
    previous = std::exchange(watched.viewModel, viewModel);
    if (!viewModel) watched.cgController.reset();
  }
  // Ended outside the lock: ending never waits for a report in flight, and a report in flight
  // only queues a refresh that finds the page as it is then.
  ended.reset();
  previous.reset();
  if (viewModel) {
    auto subscription = viewModel->subscribe([weak = weak_from_this()] {
      if (const auto self = weak.lock()) self->refreshSoon();
    });
    std::lock_guard lock(state_->viewModelMutex);
    // A newer call replaced the view-model meanwhile: this subscription is not wanted.
    auto& watched = state_->watched[static_cast<std::size_t>(which)];
    if (watched.viewModel == viewModel) watched.subscription = std::move(subscription);
  }
  // A new view-model means a new state to show.
  refreshSoon();
}

void CG3SettingsViewController::backupStatusDidChange() {
  // A backup named or dropped is a new view-model to watch; anything else only shows afresh.
  watchPairsBackup();
  refreshSoon();
}

void CG3SettingsViewController::defaultStatesDidChange() {
  refreshSoon();
}

void CG3SettingsViewController::refreshSoon() {
  // Many reports in a burst, one refresh: it reads everything when it runs.
  if (state_->refreshQueued.exchange(true)) return;
  didi::asyncMain([weak = weak_from_this()] {
    // Only on the GUI thread: a host that has given its main thread back to the SDK (its
    // executor uninstalled at exit) while the page still lives must not get widgets touched
    // from another thread. Such a refresh is dropped; the page has nobody to show it to.
    const auto self = weak.lock();
    if (!self) return;
    self->state_->refreshQueued = false;
    if (onGuiThread()) self->refresh();
  });
}

void CG3SettingsViewController::refresh() {
  reloadPublishedProjects();
  refreshStatus();
  refreshBackup();
  refreshFields();
}

void CG3SettingsViewController::setDelegate(
    std::weak_ptr<CG3SettingsViewController_Delegate> delegate) {
  state_->delegate = std::move(delegate);
}

std::shared_ptr<CG3SettingsViewController_Delegate> CG3SettingsViewController::delegate() const {
  return state_->delegate.lock();
}

// ---- refreshes (main thread) ----------------------------------------------------------------

void CG3SettingsViewController::reloadPublishedProjects() {
  auto& s = *state_;
  if (!s.model) return;
  const auto model = viewModel();
  const auto delegate = this->delegate();
  std::vector<PublishedProjectsModel::Row> rows;
  if (model) {
    for (auto& name : model->publishedProjectNames()) {
      auto state = delegate ? delegate->defaultStateForProjectWithName(name) : std::nullopt;
      rows.push_back({std::move(name), state});
    }
  }
  s.model->setRows(std::move(rows));
}

void CG3SettingsViewController::refreshStatus() {
  auto& s = *state_;
  if (!s.view) return;
  const auto model = viewModel();
  if (s.statusImage) {
    s.statusImage->setPixmap(QPixmap::fromImage(connectionStatusImage().scaled(
        kStatusImageSize, kStatusImageSize, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    s.statusImage->setToolTip(qs(connectionStatusImageDescription()));
  }
  if (!model) {
    if (s.statusText) s.statusText->setText(QStringLiteral("Not Connected"));
    if (s.statusDetail) s.statusDetail->setText(QStringLiteral("No CG server client."));
    if (s.serverVersion) s.serverVersion->hide();
    if (s.connectingIndicator) s.connectingIndicator->hide();
    return;
  }
  const auto status = model->status();
  const bool connected = status.connected;
  // Communication started again since the last test: the page no longer says it is stopped.
  if (status.wantsConnection) s.stoppedAfterTest = false;
  if (s.statusText) s.statusText->setText(qs(status.text));
  if (s.statusDetail) {
    s.statusDetail->setText(statusDetail(status, kMainWords, s.stoppedAfterTest));
  }
  if (s.serverVersion) {
    const std::string& version = status.serverVersion;
    s.serverVersion->setText(QStringLiteral("CG server version %1").arg(qs(version)));
    s.serverVersion->setVisible(connected && !version.empty());
  }
  if (s.connectingIndicator) s.connectingIndicator->setVisible(status.connecting);
}

void CG3SettingsViewController::refreshBackup() {
  auto& s = *state_;
  if (!s.view) return;
  const auto model = backupViewModel();
  if (s.backupBox) s.backupBox->setVisible(model != nullptr);
  if (!model) return;
  const auto status = model->status();
  const std::string image = statusImageNameFor(status);
  if (s.backupStatusImage) {
    s.backupStatusImage->setPixmap(QPixmap::fromImage(statusImageNamed(image).scaled(
        kStatusImageSize, kStatusImageSize, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    s.backupStatusImage->setToolTip(qs(statusImageDescription(image)));
  }
  if (s.backupStatusText) s.backupStatusText->setText(qs(status.text));
  if (s.backupStatusDetail) {
    s.backupStatusDetail->setText(statusDetail(status, kBackupWords, false));
  }
  const auto pair = pairViewModel();
  const auto step = pair ? pair->step() : PairViewModel::Step{};
  const auto& differences = step.differences;
  const bool bothConnected = step.compared;
  if (differences.empty()) s.stepCommandsSent.reset();  // the comparison has caught up
  if (s.backupStepText) {
    QString step;
    if (!bothConnected) {
      step = QStringLiteral(
          "The pair is compared once the main and the backup CG server are both connected.");
    } else if (differences.empty()) {
      step = QStringLiteral("In step: the backup shows what the main CG server shows.");
    } else {
      step = QStringLiteral("Out of step with the main CG server:");
      for (const auto& difference : differences) step += QStringLiteral("\n• ") + qs(difference);
      if (s.stepCommandsSent) {
        step += QStringLiteral(
                    "\n%1 command(s) sent to bring the backup into step; the pair is "
                    "compared again once they have settled.")
                    .arg(*s.stepCommandsSent);
      }
    }
    s.backupStepText->setText(step);
  }
  if (s.bringIntoStepButton)
    s.bringIntoStepButton->setEnabled(bothConnected && !differences.empty());
}

void CG3SettingsViewController::refreshFields() {
  auto& s = *state_;
  const auto model = viewModel();
  if (!model || !s.view) return;
  const auto settings = model->settings();
  // A field the person is editing keeps its text until they commit it.
  const QString hostName = qs(settings.hostName);
  if (s.hostField && !s.hostField->isModified() && s.hostField->text() != hostName) {
    s.hostField->setText(hostName);
  }
  const int port = settings.portNumber;
  if (s.portField && !s.portField->property("edited").toBool()) {
    const QSignalBlocker block(s.portField);
    s.portField->setValue(port);
  }
  if (s.portError) {
    QString error;
    if (s.refusedPort) {
      error =
          QStringLiteral("Port %1 refused: a port is a number from %2 to %3. The port stays %4.")
              .arg(*s.refusedPort)
              .arg(kMinimumPort)
              .arg(kMaximumPort)
              .arg(port);
    } else if (port < kMinimumPort || port > kMaximumPort) {
      error = QStringLiteral(
                  "The stored port %1 is not a valid port (%2 to %3): no connection "
                  "can be made until it is corrected.")
                  .arg(port)
                  .arg(kMinimumPort)
                  .arg(kMaximumPort);
    }
    s.portError->setText(error);
    s.portError->setVisible(!error.isEmpty());
  }
  const QString password = qs(settings.password);
  if (s.passwordField && !s.passwordField->isModified() && s.passwordField->text() != password) {
    s.passwordField->setText(password);
  }
}

// ---- status image ---------------------------------------------------------------------------

std::string CG3SettingsViewController::connectionStatusImageName() const {
  const auto model = viewModel();
  return statusImageNameFor(model ? model->status() : SettingsViewModel::Status{});
}

std::string CG3SettingsViewController::connectionStatusImageDescription() const {
  return statusImageDescription(connectionStatusImageName());
}

QImage CG3SettingsViewController::connectionStatusImage() const {
  return statusImageNamed(connectionStatusImageName());
}

QImage CG3SettingsViewController::statusImageNamed(const std::string& name) const {
  auto& s = *state_;
  if (!s.imagesLoaded) {
    s.imagesLoaded = true;
    for (std::size_t i = 0; i < kStatusImages.size(); ++i) {
      const char* name = kStatusImages[i].name;
      const auto path = s.bundle.pathForResource(std::string(name) + ".png");
      if (!path || !s.images[i].load(qs(*path))) {
        didi::consoleLogf("VerantoCG3: the status image {}.png is missing from the bundle", name);
      }
    }
  }
  for (std::size_t i = 0; i < kStatusImages.size(); ++i) {
    if (name == kStatusImages[i].name) return s.images[i];
  }
  return {};
}

bool CG3SettingsViewController::shouldDisplayConnectionStatus() const {
  return state_->shouldDisplayConnectionStatus;
}

// ---- actions --------------------------------------------------------------------------------

void CG3SettingsViewController::testButtonPushed() {
  // The edit in progress counts for this test.
  if (state_->testButton) state_->testButton->setFocus(Qt::OtherFocusReason);
  commitEdits();
  // Off the main thread and straight back, so the reconnection starts after the current event
  // has been handled.
  didi::dispatchGlobal([weak = weak_from_this()] {
    didi::asyncMain([weak] {
      const auto self = weak.lock();
      if (!self) return;
      auto& s = *self->state_;
      const std::uint64_t test = ++s.connectionTest;
      s.shouldDisplayConnectionStatus = true;
      s.stoppedAfterTest = false;
      const auto delegate = self->delegate();
      if (!delegate) {
        // Nobody to connect: the test ends here.
        self->connectionTestEnded(test, ConnectionAttemptOutcome::Interrupted);
        return;
      }
      // The result comes on whatever thread the attempt ends; it is shown on this one.
      delegate->reconnectToCGServer([weak, test](ConnectionAttemptOutcome outcome) {
        didi::asyncMain([weak, test, outcome] {
          if (!onGuiThread()) return;
          if (const auto page = weak.lock()) page->connectionTestEnded(test, outcome);
        });
      });
    });
  });
}

void CG3SettingsViewController::backupTestButtonPushed() {
  const auto delegate = this->delegate();
  if (!delegate) return;
  const std::uint64_t test = ++state_->backupTest;
  // The result comes on whatever thread the attempt ends; it is shown on this one, unless a
  // newer test of the backup has begun meanwhile.
  delegate->reconnectToBackupServer(
      [weak = weak_from_this(), test](ConnectionAttemptOutcome outcome) {
        didi::asyncMain([weak, test, outcome] {
          if (!onGuiThread()) return;
          const auto page = weak.lock();
          if (page && test == page->state_->backupTest)
            page->showConnectionResult(outcome, Server::Backup);
        });
      });
}

void CG3SettingsViewController::bringIntoStepPushed() {
  const auto pair = pairViewModel();
  if (!pair) return;
  state_->stepCommandsSent = pair->bringBackupIntoStep();
  refreshBackup();
}

void CG3SettingsViewController::connectionTestEnded(std::uint64_t test,
                                                    ConnectionAttemptOutcome outcome) {
  auto& s = *state_;
  // A newer test's result is the one to show (the newer test interrupted this one).
  if (test != s.connectionTest || !s.shouldDisplayConnectionStatus) return;
  s.shouldDisplayConnectionStatus = false;
  showConnectionResult(outcome, Server::Main);
}

void CG3SettingsViewController::revealProjectInFinder() {
  ::syslog(LOG_NOTICE, "%s", "Hello");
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

// A connection test hears its own attempt's result (testButtonPushed); the reports of the
// connection itself show on the page through the controller's state.
void CG3SettingsViewController::cgDidConnect() {}
void CG3SettingsViewController::cgDidNotConnect() {}
void CG3SettingsViewController::cgDidDisconnect() {}

void CG3SettingsViewController::setAlertHook(AlertHook hook) {
  state_->alertHook = std::move(hook);
}

namespace {

// The alert's informative text: what the test found, in words an operator can act on.
QString connectionResultDetail(ConnectionAttemptOutcome outcome, const QString& where,
                               const ServerWords& words) {
  const QString server = QString::fromUtf8(words.server);
  switch (outcome) {
    case ConnectionAttemptOutcome::Connected:
      return QStringLiteral("The %2 at %1 is reachable and accepts the password.")
          .arg(where, server);
    case ConnectionAttemptOutcome::PasswordRefused:
      return QStringLiteral("The %2 at %1 is reachable but refused the password.")
          .arg(where, server);
    case ConnectionAttemptOutcome::NoPasswordAnswer:
      return QStringLiteral("The %2 at %1 is reachable but did not answer the password check.")
          .arg(where, server);
    case ConnectionAttemptOutcome::Unreachable:
      return QStringLiteral(
                 "The %2 at %1 is unreachable. Check that it is running and that the "
                 "address and port are right.")
          .arg(where, server);
    case ConnectionAttemptOutcome::Incompatible:
      return QStringLiteral(
                 "The server at %1 is not a compatible %2: it does not speak API v1.1 "
                 "(CG server generation 3).")
          .arg(where, server);
    case ConnectionAttemptOutcome::NoAddress:
      return QStringLiteral("No %1 address is set.").arg(server);
    case ConnectionAttemptOutcome::Interrupted:
      break;
  }
  return QStringLiteral(
      "The test was interrupted: communication was stopped or started again "
      "before it had a result.");
}

}  // namespace

void CG3SettingsViewController::showConnectionResult(ConnectionAttemptOutcome outcome,
                                                     Server server) {
  // The alert's loop runs other main-thread work, which may release this page (the plug-in's
  // teardown) or delete its widget (the host's window closing): hold the one, guard the other.
  const auto keepAlive = shared_from_this();
  const bool connected = outcome == ConnectionAttemptOutcome::Connected;
  const bool backup = server == Server::Backup;
  // The main server's test stops communication with it as after every test, and the page says
  // so until it starts again; a backup stays connected either way, there for when the main
  // server fails.
  const auto afterTest = [this, backup] {
    if (backup) {
      refreshBackup();
      return;
    }
    state_->stoppedAfterTest = true;
    if (auto delegate = this->delegate()) delegate->stopCommunication();
    refreshStatus();
  };
  if (!onGuiThread()) {
    // No alert can be shown from here (see runRefresh); the test still ends.
    afterTest();
    return;
  }
  QString where;
  if (const auto model = backup ? backupViewModel() : viewModel()) {
    const auto endpoint = model->status().endpoint;
    where = QStringLiteral("%1:%2").arg(qs(endpoint.hostName)).arg(endpoint.portNumber);
  }
  QWidget* parent = state_->view ? state_->view->window() : nullptr;
  QPointer<QMessageBox> alert = new QMessageBox(parent);
  alert->setWindowTitle(backup ? QStringLiteral("Backup Connection Result")
                               : QStringLiteral("Connection Result"));
  alert->setText(connected ? QStringLiteral("Success") : QStringLiteral("Failed"));
  alert->setInformativeText(
      connectionResultDetail(outcome, where, backup ? kBackupWords : kMainWords) +
      (backup ? QStringLiteral("\n\nThe backup CG server stays connected after this test.")
              : QStringLiteral("\n\nCommunication with the CG server stops when this test ends; "
                               "apply the settings in the host to connect again.") +
                    // The main server's test leaves a backup alone: it is the safety net.
                    (backupViewModel() ? QStringLiteral(" The backup CG server carries on.")
                                       : QString())));
  alert->setIcon(connected ? QMessageBox::Information : QMessageBox::Warning);
  alert->setDefaultButton(alert->addButton(QStringLiteral("OK"), QMessageBox::AcceptRole));
  if (state_->alertHook) state_->alertHook(*alert);
  if (alert) alert->exec();
  delete alert.data();
  afterTest();
}
