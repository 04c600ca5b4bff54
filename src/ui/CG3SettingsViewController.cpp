#include "ui/CG3SettingsViewController.h"

#include <syslog.h>

#include <mutex>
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

#include "client/RESTCGController.h"
#include "model/CGProject.h"
#include "platform/ConsoleLog.h"
#include "platform/GlobalQueue.h"
#include "platform/MainThread.h"
#include "platform/Observable.h"
#include "ui/PublishedProjectsModel.h"

namespace {

constexpr int kStatusImageSize = 32;

QString qs(const std::string& text) {
  return QString::fromStdString(text);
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

  // Main thread, apart from the controller and the observations, which the plug-in's teardown
  // may clear from any thread.
  std::weak_ptr<CG3SettingsViewController_Delegate> delegate;
  mutable std::mutex controllerMutex;
  std::shared_ptr<RESTCGController> _cgController;  // controllerMutex
  std::vector<didi::Observation> observations;      // controllerMutex

  bool shouldDisplayConnectionStatus = false;
  RESTCGController::Projects _publishedProjects;

  bool viewLoadAttempted = false;
  QPointer<QWidget> view;
  QPointer<QTableView> _projectsTableView;
  QPointer<QProgressBar> _connectingIndicator;
  QPointer<QLabel> statusImage;
  QPointer<QLabel> statusText;
  QPointer<QLabel> statusDetail;
  QPointer<QLabel> serverVersion;
  QPointer<QLineEdit> hostField;
  QPointer<QSpinBox> portField;
  QPointer<QLineEdit> passwordField;
  QPointer<QPushButton> testButton;
  QPointer<PublishedProjectsModel> model;

  // The status images, read from the bundle once.
  mutable bool imagesLoaded = false;
  mutable QImage available, partiallyAvailable, unavailable;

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
  setCgController(nullptr);
  state_->_publishedProjects.clear();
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
  return state_->_projectsTableView.data();
}

QProgressBar* CG3SettingsViewController::connectingIndicator() const {
  return state_->_connectingIndicator.data();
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
  s._projectsTableView = view->findChild<QTableView*>("_projectsTableView");
  s._connectingIndicator = view->findChild<QProgressBar*>("_connectingIndicator");
  s.statusImage = view->findChild<QLabel*>("statusImage");
  s.statusText = view->findChild<QLabel*>("statusText");
  s.statusDetail = view->findChild<QLabel*>("statusDetail");
  s.serverVersion = view->findChild<QLabel*>("serverVersion");
  s.hostField = view->findChild<QLineEdit*>("hostField");
  s.portField = view->findChild<QSpinBox*>("portField");
  s.passwordField = view->findChild<QLineEdit*>("passwordField");
  s.testButton = view->findChild<QPushButton*>("testButton");

  // A busy bar (no range) animates by itself while it is shown; it is shown while a
  // connection attempt runs, and keeps its place in the layout while hidden.
  if (s._connectingIndicator) {
    s._connectingIndicator->setRange(0, 0);
    s._connectingIndicator->setTextVisible(false);
    QSizePolicy policy = s._connectingIndicator->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    s._connectingIndicator->setSizePolicy(policy);
  }
  if (s.statusText) {
    QFont font = s.statusText->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.25);
    s.statusText->setFont(font);
  }
  if (s.statusImage) s.statusImage->setFixedSize(kStatusImageSize, kStatusImageSize);
  if (s._projectsTableView) {
    s.model = new PublishedProjectsModel(weak_from_this(), view);
    s._projectsTableView->setModel(s.model);
    s._projectsTableView->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    s._projectsTableView->horizontalHeader()->setSectionResizeMode(1,
                                                                   QHeaderView::ResizeToContents);
    s._projectsTableView->verticalHeader()->hide();
  }
  connectControls();
  reloadPublishedProjects();
  refreshStatus();
  refreshFields();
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
  const auto controller = cgController();
  if (!controller) return;
  if (s.hostField && s.hostField->isModified()) {
    controller->setValueForKey(boost::json::value(s.hostField->text().trimmed().toStdString()),
                               "hostName");
    s.hostField->setModified(false);
  }
  if (s.portField && s.portField->value() != controller->portNumber() &&
      s.portField->property("edited").toBool()) {
    controller->setValueForKey(boost::json::value(std::int64_t{s.portField->value()}),
                               "portNumber");
  }
  if (s.portField) s.portField->setProperty("edited", false);
  if (s.passwordField && s.passwordField->isModified()) {
    controller->setValueForKey(boost::json::value(s.passwordField->text().toStdString()),
                               "password");
    s.passwordField->setModified(false);
  }
}

// ---- the controller -------------------------------------------------------------------------

std::shared_ptr<RESTCGController> CG3SettingsViewController::cgController() const {
  std::lock_guard lock(state_->controllerMutex);
  return state_->_cgController;
}

void CG3SettingsViewController::setCgController(std::shared_ptr<RESTCGController> controller) {
  std::vector<didi::Observation> ended;
  std::shared_ptr<RESTCGController> previous;
  {
    std::lock_guard lock(state_->controllerMutex);
    if (controller == state_->_cgController) return;
    ended = std::move(state_->observations);
    state_->observations.clear();
    previous = std::exchange(state_->_cgController, controller);
  }
  // Ended outside the lock: ending never waits for a report in flight, and a report in flight
  // only queues a refresh that finds the page as it is then.
  ended.clear();
  previous.reset();
  if (!controller) return;

  const std::weak_ptr<CG3SettingsViewController> weak = weak_from_this();
  const auto onMain = [weak](void (CG3SettingsViewController::*refresh)()) {
    return [weak, refresh](const didi::Change&) {
      didi::asyncMain([weak, refresh] { runRefresh(weak, refresh); });
    };
  };
  std::vector<didi::Observation> observations;
  // The status image depends on these two flags; the status text on the connecting and
  // compatible flags too (the controller reports it as one derived key).
  for (const char* key : {"isConnected", "isAuthenticated", "connectionStatusString",
                          "serverVersion", "hostName", "portNumber"}) {
    observations.push_back(
        controller->addObserver(key, onMain(&CG3SettingsViewController::refreshStatus)));
  }
  for (const char* key : {"hostName", "portNumber", "password"}) {
    observations.push_back(
        controller->addObserver(key, onMain(&CG3SettingsViewController::refreshFields)));
  }
  {
    std::lock_guard lock(state_->controllerMutex);
    // A newer call replaced the controller meanwhile: these observations are not wanted.
    if (state_->_cgController != controller) return;
    for (auto& o : observations) state_->observations.push_back(std::move(o));
  }
  // The initial notification queues the first refresh of the table at once. Registered last,
  // under no lock of ours: it runs on this thread before addObserver returns.
  auto published = controller->addObserver(
      "publishedProjects", onMain(&CG3SettingsViewController::reloadPublishedProjects), true);
  {
    std::lock_guard lock(state_->controllerMutex);
    if (state_->_cgController == controller) state_->observations.push_back(std::move(published));
  }
  // A new controller means a new state to show.
  queueOnMain(&CG3SettingsViewController::refreshStatus);
  queueOnMain(&CG3SettingsViewController::refreshFields);
}

void CG3SettingsViewController::queueOnMain(void (CG3SettingsViewController::*refresh)()) {
  didi::asyncMain([weak = weak_from_this(), refresh] { runRefresh(weak, refresh); });
}

// A refresh runs only on the GUI thread: a host that has given its main thread back to the SDK
// (its executor uninstalled at exit) while the page still lives must not get widgets touched
// from another thread. Such a refresh is dropped; the page has nobody to show it to.
void CG3SettingsViewController::runRefresh(const std::weak_ptr<CG3SettingsViewController>& weak,
                                           void (CG3SettingsViewController::*refresh)()) {
  if (!onGuiThread()) return;
  if (auto self = weak.lock()) ((*self).*refresh)();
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
  const auto controller = cgController();
  if (s.model) {
    s.model->reload([&] {
      s._publishedProjects.clear();
      if (controller) s._publishedProjects = controller->publishedProjects();
    });
  } else {
    s._publishedProjects.clear();
    if (controller) s._publishedProjects = controller->publishedProjects();
  }
}

void CG3SettingsViewController::refreshStatus() {
  auto& s = *state_;
  if (!s.view) return;
  const auto controller = cgController();
  if (s.statusImage) {
    s.statusImage->setPixmap(QPixmap::fromImage(connectionStatusImage().scaled(
        kStatusImageSize, kStatusImageSize, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    s.statusImage->setToolTip(qs(connectionStatusImageName()));
  }
  if (!controller) {
    if (s.statusText) s.statusText->setText(QStringLiteral("Not Connected"));
    if (s.statusDetail) s.statusDetail->setText(QStringLiteral("No CG server client."));
    if (s.serverVersion) s.serverVersion->hide();
    if (s._connectingIndicator) s._connectingIndicator->hide();
    return;
  }
  const bool connecting = controller->isConnecting();
  const bool connected = controller->isConnected();
  const bool authenticated = controller->isAuthenticated();
  const bool compatible = controller->isCompatible();
  const QString hostName = qs(controller->hostName());
  const QString where = QStringLiteral("%1:%2").arg(hostName).arg(controller->portNumber());
  if (s.statusText) s.statusText->setText(qs(controller->connectionStatusString()));
  if (s.statusDetail) {
    QString detail;
    if (connecting) {
      detail = QStringLiteral("Connecting to the CG server at %1…").arg(where);
    } else if (connected && authenticated) {
      detail =
          QStringLiteral("The CG server at %1 is reachable and accepts the password.").arg(where);
    } else if (connected) {
      detail = QStringLiteral(
                   "The CG server at %1 is reachable but refused the password. Check the "
                   "password, then press Test Connection.")
                   .arg(where);
    } else if (!compatible) {
      detail =
          QStringLiteral("The CG server at %1 does not speak API v1.1 (CG server generation 3).")
              .arg(where);
    } else if (hostName.isEmpty()) {
      detail = QStringLiteral(
          "No CG server address is set. Enter the CG server's host name or IP address, then "
          "press Test Connection.");
    } else {
      detail = QStringLiteral(
                   "No connection to the CG server at %1. Check that it is running and that "
                   "the address and port are right, then press Test Connection.")
                   .arg(where);
    }
    s.statusDetail->setText(detail);
  }
  if (s.serverVersion) {
    const std::string version = controller->serverVersion();
    s.serverVersion->setText(QStringLiteral("CG server version %1").arg(qs(version)));
    s.serverVersion->setVisible(connected && !version.empty());
  }
  if (s._connectingIndicator) s._connectingIndicator->setVisible(connecting);
}

void CG3SettingsViewController::refreshFields() {
  auto& s = *state_;
  const auto controller = cgController();
  if (!controller || !s.view) return;
  // A field the person is editing keeps its text until they commit it.
  const QString hostName = qs(controller->hostName());
  if (s.hostField && !s.hostField->isModified() && s.hostField->text() != hostName) {
    s.hostField->setText(hostName);
  }
  if (s.portField && !s.portField->property("edited").toBool()) {
    const QSignalBlocker block(s.portField);
    s.portField->setValue(controller->portNumber());
  }
  const QString password = qs(controller->password());
  if (s.passwordField && !s.passwordField->isModified() && s.passwordField->text() != password) {
    s.passwordField->setText(password);
  }
}

// ---- status image ---------------------------------------------------------------------------

std::string CG3SettingsViewController::connectionStatusImageName() const {
  const auto controller = cgController();
  if (!controller || !controller->isConnected()) return kStatusUnavailable;
  return controller->isAuthenticated() ? kStatusAvailable : kStatusPartiallyAvailable;
}

QImage CG3SettingsViewController::connectionStatusImage() const {
  auto& s = *state_;
  if (!s.imagesLoaded) {
    s.imagesLoaded = true;
    const auto load = [&](const char* name) {
      const auto path = s.bundle.pathForResource(std::string(name) + ".png");
      QImage image;
      if (!path || !image.load(qs(*path))) {
        didi::consoleLogf("VerantoCG3: the status image {}.png is missing from the bundle", name);
      }
      return image;
    };
    s.available = load(kStatusAvailable);
    s.partiallyAvailable = load(kStatusPartiallyAvailable);
    s.unavailable = load(kStatusUnavailable);
  }
  const std::string name = connectionStatusImageName();
  if (name == kStatusAvailable) return s.available;
  if (name == kStatusPartiallyAvailable) return s.partiallyAvailable;
  return s.unavailable;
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
      self->state_->shouldDisplayConnectionStatus = true;
      if (auto delegate = self->delegate()) delegate->reconnectToCGServer();
    });
  });
}

void CG3SettingsViewController::revealProjectInFinder() {
  ::syslog(LOG_NOTICE, "%s", "Hello");
}

// ---- the projects table's data source (main thread) ----------------------------------------

int CG3SettingsViewController::numberOfRowsInTableView() const {
  return static_cast<int>(state_->_publishedProjects.size());
}

QVariant CG3SettingsViewController::objectValue(const std::string& column, int row) const {
  const auto& rows = state_->_publishedProjects;
  if (row < 0 || row >= static_cast<int>(rows.size()) || !rows[row]) return {};
  const auto name = rows[row]->name();
  if (column == kProjectNameColumn) return name ? QVariant(qs(*name)) : QVariant();
  if (column == kDefaultStateColumn) {
    const auto delegate = this->delegate();
    if (!delegate || !name) return {};
    const auto state = delegate->defaultStateForProjectWithName(*name);
    return state ? QVariant(*state) : QVariant();
  }
  return {};
}

void CG3SettingsViewController::setObjectValue(const QVariant& value, const std::string& column,
                                               int row) {
  if (column != kDefaultStateColumn) return;
  const auto& rows = state_->_publishedProjects;
  if (row < 0 || row >= static_cast<int>(rows.size()) || !rows[row]) return;
  // Copied before the call: the delegate's rebuild may run main-thread work that reloads the
  // rows.
  const auto name = rows[row]->name();
  if (auto delegate = this->delegate()) delegate->setDefaultState(value.toBool(), name);
}

// ---- connection results (main thread) -------------------------------------------------------

void CG3SettingsViewController::cgDidConnect() {
  if (!state_->shouldDisplayConnectionStatus) return;
  state_->shouldDisplayConnectionStatus = false;
  showConnectionResult(true);
}

void CG3SettingsViewController::cgDidNotConnect() {
  if (!state_->shouldDisplayConnectionStatus) return;
  state_->shouldDisplayConnectionStatus = false;
  showConnectionResult(false);
}

void CG3SettingsViewController::cgDidDisconnect() {}

void CG3SettingsViewController::setAlertHook(AlertHook hook) {
  state_->alertHook = std::move(hook);
}

void CG3SettingsViewController::showConnectionResult(bool connected) {
  // The alert's loop runs other main-thread work, which may release this page (the plug-in's
  // teardown) or delete its widget (the host's window closing): hold the one, guard the other.
  const auto keepAlive = shared_from_this();
  if (!onGuiThread()) {
    // No alert can be shown from here (see runRefresh); the test still ends.
    if (auto delegate = this->delegate()) delegate->stopCommunication();
    return;
  }
  QWidget* parent = state_->view ? state_->view->window() : nullptr;
  QPointer<QMessageBox> alert = new QMessageBox(parent);
  alert->setWindowTitle(QStringLiteral("Connection Result"));
  alert->setText(connected ? QStringLiteral("Success") : QStringLiteral("Failed"));
  alert->setIcon(connected ? QMessageBox::Information : QMessageBox::Warning);
  alert->setDefaultButton(alert->addButton(QStringLiteral("OK"), QMessageBox::AcceptRole));
  if (state_->alertHook) state_->alertHook(*alert);
  if (alert) alert->exec();
  delete alert.data();
  if (auto delegate = this->delegate()) delegate->stopCommunication();
}
