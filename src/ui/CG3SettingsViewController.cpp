#include "ui/CG3SettingsViewController.h"

#include <utility>
#include <vector>

#include <QCheckBox>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QUiLoader>
#include <QWidget>

#include "platform/ConsoleLog.h"
#include "platform/MainThread.h"
#include "ui/CG3SettingsViewController_State.h"

using settingspage::index;
using settingspage::onGuiThread;
using settingspage::qs;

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
  s.rows[index(false)] = std::make_unique<ServerRow>(view, "", wording::kMainWords);
  s.rows[index(true)] = std::make_unique<ServerRow>(view, "backup", wording::kBackupWords);
  s.backupBox = view->findChild<QWidget*>("backupBox");
  s.addBackupButton = view->findChild<QPushButton*>("addBackupButton");
  s.backupStatusPanel = view->findChild<QWidget*>("backupStatusPanel");
  s.backupSettingsPanel = view->findChild<QWidget*>("backupSettingsPanel");
  s.backupStepText = view->findChild<QLabel*>("backupStepText");
  s.bringIntoStepButton = view->findChild<QPushButton*>("bringIntoStepButton");
  s.restoreCheckBox = view->findChild<QCheckBox*>("restoreCheckBox");
  // Shown only with a pair to show.
  if (s.backupBox) s.backupBox->hide();

  // A busy bar (no range) animates by itself while it is shown; it is shown while a
  // connection attempt runs, and keeps its place in the layout while hidden.
  if (s.connectingIndicator) {
    s.connectingIndicator->setRange(0, 0);
    s.connectingIndicator->setTextVisible(false);
    QSizePolicy policy = s.connectingIndicator->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    s.connectingIndicator->setSizePolicy(policy);
  }
  if (auto* statusText = view->findChild<QLabel*>("statusText")) {
    QFont font = statusText->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.25);
    statusText->setFont(font);
  }
  if (s.projectsTableView) {
    s.model = new PublishedProjectsModel(view);
    // A toggle is stored once; the row shows it already.
    QObject::connect(s.model, &PublishedProjectsModel::defaultStateEdited, view,
                     [weak = weak_from_this()](const QString& name, bool state) {
                       if (const auto self = weak.lock()) {
                         if (auto states = self->state_->defaultStates.lock()) {
                           states->setDefaultState(state, name.toStdString());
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
  // Edits reach the view-model when a field is left or Return is pressed (and before a test),
  // so they show in the plug-in's settings.
  for (const Server server : {Server::Main, Server::Backup}) {
    s.rows[index(server == Server::Backup)]->connect(
        s.view,
        [weak, server] {
          if (auto self = weak.lock()) self->commitEdits(server);
        },
        [weak, server] {
          if (auto self = weak.lock()) self->startTest(server);
        });
  }
  if (s.bringIntoStepButton) {
    QObject::connect(s.bringIntoStepButton, &QPushButton::clicked, s.view, [weak] {
      if (auto self = weak.lock()) self->bringIntoStepPushed();
    });
  }
  if (s.restoreCheckBox) {
    // Only the person's clicks count as edits (refreshes set the box without them).
    QObject::connect(s.restoreCheckBox, &QCheckBox::clicked, s.view, [weak](bool checked) {
      const auto self = weak.lock();
      if (!self) return;
      if (auto options = self->state_->options.lock()) options->setRestoresAfterRestart(checked);
      self->refreshOptions();
    });
  }
  if (s.addBackupButton) {
    QObject::connect(s.addBackupButton, &QPushButton::clicked, s.view, [weak] {
      const auto self = weak.lock();
      if (!self) return;
      self->state_->addingBackup = true;
      self->refresh();
      if (auto* field = self->state_->view->findChild<QWidget*>("backupHostField")) {
        field->setFocus(Qt::OtherFocusReason);
      }
    });
  }
}

// Whatever the person changed in the server's fields goes to its view-model.
void CG3SettingsViewController::commitEdits(Server server) {
  const auto model = viewModelOf(server);
  auto& row = state_->rows[index(server == Server::Backup)];
  if (model && row) row->commitEdits(*model);
}

// ---- what the page shows ---------------------------------------------------------------------

std::shared_ptr<SettingsViewModel> CG3SettingsViewController::viewModelOf(Server server) const {
  std::lock_guard lock(state_->viewModelMutex);
  return state_->watched[index(server == Server::Backup)].viewModel;
}

std::shared_ptr<SettingsViewModel> CG3SettingsViewController::viewModel() const {
  return viewModelOf(Server::Main);
}

void CG3SettingsViewController::setViewModel(std::shared_ptr<SettingsViewModel> viewModel) {
  if (viewModel && viewModel == this->viewModel()) return;
  watch(Server::Main, std::move(viewModel));
}

void CG3SettingsViewController::setPairViewModel(std::shared_ptr<PairViewModel> pair) {
  {
    std::lock_guard lock(state_->viewModelMutex);
    state_->pair = std::move(pair);
  }
  watchPairsBackup();
  refreshSoon();
}

std::shared_ptr<PairViewModel> CG3SettingsViewController::pairViewModel() const {
  std::lock_guard lock(state_->viewModelMutex);
  return state_->pair;
}

void CG3SettingsViewController::watchPairsBackup() {
  const auto pair = pairViewModel();
  auto backup = pair ? pair->backup() : nullptr;
  if (backup != viewModelOf(Server::Backup)) watch(Server::Backup, std::move(backup));
}

void CG3SettingsViewController::watch(Server server, std::shared_ptr<SettingsViewModel> viewModel) {
  SettingsViewModel::Subscription ended;
  std::shared_ptr<SettingsViewModel> previous;
  auto& watched = state_->watched[index(server == Server::Backup)];
  {
    std::lock_guard lock(state_->viewModelMutex);
    ended = std::move(watched.subscription);
    watched.subscription.reset();
    previous = std::exchange(watched.viewModel, viewModel);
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
  refreshRow(Server::Main);
  refreshRow(Server::Backup);
  refreshStep();
  refreshOptions();
}

void CG3SettingsViewController::setDelegate(
    std::weak_ptr<CG3SettingsViewController_Delegate> delegate) {
  state_->delegate = std::move(delegate);
}

void CG3SettingsViewController::setDefaultStatesModel(std::weak_ptr<DefaultStatesModel> states) {
  state_->defaultStates = std::move(states);
  refreshSoon();
}

std::shared_ptr<CG3SettingsViewController_Delegate> CG3SettingsViewController::delegate() const {
  return state_->delegate.lock();
}

// ---- refreshes (main thread) ----------------------------------------------------------------

void CG3SettingsViewController::reloadPublishedProjects() {
  auto& s = *state_;
  if (!s.model) return;
  const auto model = viewModel();
  const auto states = s.defaultStates.lock();
  std::vector<PublishedProjectsModel::Row> rows;
  if (model) {
    for (auto& name : model->publishedProjectNames()) {
      auto state = states ? states->defaultStateForProjectWithName(name) : std::nullopt;
      rows.push_back({std::move(name), state});
    }
  }
  s.model->setRows(std::move(rows));
}

void CG3SettingsViewController::refreshRow(Server server) {
  auto& s = *state_;
  const bool backup = server == Server::Backup;
  auto& row = s.rows[index(backup)];
  if (!s.view || !row) return;
  const auto model = viewModelOf(server);
  const auto images = [this](const std::string& name) { return statusImageNamed(name); };
  if (backup) {
    // The backup box shows while there is a pair; while no backup is set, it offers to add one.
    if (s.backupBox) s.backupBox->setVisible(model != nullptr);
    if (!model) return;
    const bool configured = model->status().configured;
    if (configured) s.addingBackup = false;
    const bool rowShown = configured || s.addingBackup;
    if (s.addBackupButton) s.addBackupButton->setVisible(!rowShown);
    if (s.backupStatusPanel) s.backupStatusPanel->setVisible(rowShown);
    if (s.backupSettingsPanel) s.backupSettingsPanel->setVisible(rowShown);
  }
  if (!model) {
    row->showNoClient(images);
    if (s.connectingIndicator) s.connectingIndicator->hide();
    return;
  }
  const auto status = model->status();
  // Communication started again since the last test: the page no longer says it is stopped.
  if (!backup && status.wantsConnection) s.stoppedAfterTest = false;
  row->showStatus(status, !backup && s.stoppedAfterTest, images);
  row->showSettings(model->settings());
  if (!backup && s.connectingIndicator) s.connectingIndicator->setVisible(status.connecting);
}

void CG3SettingsViewController::refreshStep() {
  auto& s = *state_;
  const auto backup = viewModelOf(Server::Backup);
  const bool configured = backup && backup->status().configured;
  const auto pair = pairViewModel();
  const auto step = pair ? pair->step() : PairViewModel::Step{};
  if (step.differences.empty()) s.stepCommandsSent.reset();  // the comparison has caught up
  if (s.backupStepText) {
    s.backupStepText->setVisible(configured);
    s.backupStepText->setText(qs(wording::stepText(step, s.stepCommandsSent)));
  }
  if (s.bringIntoStepButton) {
    s.bringIntoStepButton->setVisible(configured);
    s.bringIntoStepButton->setEnabled(step.compared && !step.differences.empty());
  }
}
