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
  mutable std::mutex viewModelMutex;
  std::shared_ptr<RESTCGController> cgController;  // viewModelMutex
  std::shared_ptr<SettingsViewModel> viewModel;    // viewModelMutex
  SettingsViewModel::Subscription subscription;    // viewModelMutex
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
  return state_->cgController;
}

std::shared_ptr<SettingsViewModel> CG3SettingsViewController::viewModel() const {
  std::lock_guard lock(state_->viewModelMutex);
  return state_->viewModel;
}

void CG3SettingsViewController::setCgController(std::shared_ptr<RESTCGController> controller) {
  {
    std::lock_guard lock(state_->viewModelMutex);
    if (controller == state_->cgController) return;
    state_->cgController = controller;
  }
  setViewModel(controller ? std::make_shared<ControllerSettingsViewModel>(std::move(controller))
                          : nullptr);
}

void CG3SettingsViewController::setViewModel(std::shared_ptr<SettingsViewModel> viewModel) {
  SettingsViewModel::Subscription ended;
  std::shared_ptr<SettingsViewModel> previous;
  {
    std::lock_guard lock(state_->viewModelMutex);
    ended = std::move(state_->subscription);
    state_->subscription.reset();
    previous = std::exchange(state_->viewModel, viewModel);
    if (!viewModel) state_->cgController.reset();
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
    if (state_->viewModel == viewModel) state_->subscription = std::move(subscription);
  }
  // A new view-model means a new state to show.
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
  const bool connecting = status.connecting;
  const bool connected = status.connected;
  const bool authenticated = status.authenticated;
  const bool compatible = status.compatible;
  const bool wanted = status.wantsConnection;
  // Communication started again since the last test: the page no longer says it is stopped.
  if (wanted) s.stoppedAfterTest = false;
  // The server of the live connection (or of the last one), not the fields' edits.
  const auto& endpoint = status.endpoint;
  const QString where = QStringLiteral("%1:%2").arg(qs(endpoint.hostName)).arg(endpoint.portNumber);
  if (s.statusText) s.statusText->setText(qs(status.text));
  if (s.statusDetail) {
    QString detail;
    if (connecting) {
      detail = QStringLiteral("Connecting to the CG server at %1…").arg(where);
    } else if (connected && authenticated) {
      detail =
          QStringLiteral("The CG server at %1 is reachable and accepts the password.").arg(where);
    } else if (connected) {
      detail = QStringLiteral(
                   "The CG server at %1 is reachable but refused the password. Correct the "
                   "password, then apply the settings in the host.")
                   .arg(where);
    } else if (!wanted) {
      detail = s.stoppedAfterTest
                   ? QStringLiteral(
                         "The connection test has ended, and as after every test, communication "
                         "with the CG server is stopped. Apply the settings in the host to "
                         "connect again.")
                   : QStringLiteral(
                         "Communication with the CG server is stopped. Apply the settings in "
                         "the host to connect.");
    } else if (!compatible) {
      detail =
          QStringLiteral("The CG server at %1 does not speak API v1.1 (CG server generation 3).")
              .arg(where);
    } else if (endpoint.hostName.empty()) {
      detail = QStringLiteral(
          "No CG server address is set. Enter the CG server's host name or IP address, then "
          "apply the settings in the host.");
    } else {
      detail = QStringLiteral(
                   "No connection to the CG server at %1. Check that it is running and that "
                   "the address and port are right.")
                   .arg(where);
    }
    // Edits wait for the next connection; the status above is the live connection's.
    if (status.settingsWaitForNextConnection) {
      detail += QStringLiteral(
          "\nThe edited settings take effect at the next connection: Test Connection, or "
          "applying the settings in the host.");
    }
    s.statusDetail->setText(detail);
  }
  if (s.serverVersion) {
    const std::string& version = status.serverVersion;
    s.serverVersion->setText(QStringLiteral("CG server version %1").arg(qs(version)));
    s.serverVersion->setVisible(connected && !version.empty());
  }
  if (s.connectingIndicator) s.connectingIndicator->setVisible(connecting);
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
  const auto status = model ? model->status() : SettingsViewModel::Status{};
  if (!status.connected) return kStatusUnavailable;
  return status.authenticated ? kStatusAvailable : kStatusPartiallyAvailable;
}

std::string CG3SettingsViewController::connectionStatusImageDescription() const {
  const std::string name = connectionStatusImageName();
  for (const auto& image : kStatusImages) {
    if (name == image.name) return image.description;
  }
  return {};
}

QImage CG3SettingsViewController::connectionStatusImage() const {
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
  const std::string name = connectionStatusImageName();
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

void CG3SettingsViewController::connectionTestEnded(std::uint64_t test,
                                                    ConnectionAttemptOutcome outcome) {
  auto& s = *state_;
  // A newer test's result is the one to show (the newer test interrupted this one).
  if (test != s.connectionTest || !s.shouldDisplayConnectionStatus) return;
  s.shouldDisplayConnectionStatus = false;
  showConnectionResult(outcome);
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
QString connectionResultDetail(ConnectionAttemptOutcome outcome, const QString& where) {
  switch (outcome) {
    case ConnectionAttemptOutcome::Connected:
      return QStringLiteral("The CG server at %1 is reachable and accepts the password.")
          .arg(where);
    case ConnectionAttemptOutcome::PasswordRefused:
      return QStringLiteral("The CG server at %1 is reachable but refused the password.")
          .arg(where);
    case ConnectionAttemptOutcome::NoPasswordAnswer:
      return QStringLiteral(
                 "The CG server at %1 is reachable but did not answer the password check.")
          .arg(where);
    case ConnectionAttemptOutcome::Unreachable:
      return QStringLiteral(
                 "The CG server at %1 is unreachable. Check that it is running and that the "
                 "address and port are right.")
          .arg(where);
    case ConnectionAttemptOutcome::Incompatible:
      return QStringLiteral(
                 "The server at %1 is not a compatible CG server: it does not speak API v1.1 "
                 "(CG server generation 3).")
          .arg(where);
    case ConnectionAttemptOutcome::NoAddress:
      return QStringLiteral("No CG server address is set.");
    case ConnectionAttemptOutcome::Interrupted:
      break;
  }
  return QStringLiteral(
      "The test was interrupted: communication was stopped or started again "
      "before it had a result.");
}

}  // namespace

void CG3SettingsViewController::showConnectionResult(ConnectionAttemptOutcome outcome) {
  // The alert's loop runs other main-thread work, which may release this page (the plug-in's
  // teardown) or delete its widget (the host's window closing): hold the one, guard the other.
  const auto keepAlive = shared_from_this();
  const bool connected = outcome == ConnectionAttemptOutcome::Connected;
  const auto stopAfterTest = [this] {
    // Stopped as after every test; the page says so until communication starts again.
    state_->stoppedAfterTest = true;
    if (auto delegate = this->delegate()) delegate->stopCommunication();
    refreshStatus();
  };
  if (!onGuiThread()) {
    // No alert can be shown from here (see runRefresh); the test still ends.
    stopAfterTest();
    return;
  }
  QString where;
  if (const auto model = viewModel()) {
    const auto endpoint = model->status().endpoint;
    where = QStringLiteral("%1:%2").arg(qs(endpoint.hostName)).arg(endpoint.portNumber);
  }
  QWidget* parent = state_->view ? state_->view->window() : nullptr;
  QPointer<QMessageBox> alert = new QMessageBox(parent);
  alert->setWindowTitle(QStringLiteral("Connection Result"));
  alert->setText(connected ? QStringLiteral("Success") : QStringLiteral("Failed"));
  alert->setInformativeText(
      connectionResultDetail(outcome, where) +
      QStringLiteral("\n\nCommunication with the CG server stops when this test ends; apply "
                     "the settings in the host to connect again."));
  alert->setIcon(connected ? QMessageBox::Information : QMessageBox::Warning);
  alert->setDefaultButton(alert->addButton(QStringLiteral("OK"), QMessageBox::AcceptRole));
  if (state_->alertHook) state_->alertHook(*alert);
  if (alert) alert->exec();
  delete alert.data();
  stopAfterTest();
}
