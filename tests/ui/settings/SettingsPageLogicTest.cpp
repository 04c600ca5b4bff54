// The settings page's own logic, on Qt's offscreen platform, over a scripted view-model and
// delegate (no CG server): what it says for each state of the connection, one refresh per burst
// of changes, the connection test's alert for each outcome, the port field, and the projects
// table with its default states.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>
#include <QTest>

#include "platform/Bundle.h"
#include "support/ui/AlertRecorder.h"
#include "support/ui/UiWait.h"
#include "ui/CG3SettingsViewController.h"
#include "ui/CG3SettingsViewController_Delegate.h"
#include "ui/DefaultStatesModel.h"
#include "ui/OperatorWording.h"
#include "ui/PairViewModel.h"
#include "ui/SettingsViewModel.h"

namespace {

class ScriptedViewModel : public SettingsViewModel {
 public:
  Status status() const override {
    std::lock_guard lock(mutex_);
    return status_;
  }
  Settings settings() const override {
    std::lock_guard lock(mutex_);
    return settings_;
  }
  void setHostName(const std::string& hostName) override {
    edit([&] { settings_.hostName = hostName; });
  }
  void setPortNumber(std::int32_t port) override {
    edit([&] { settings_.portNumber = port; });
  }
  void setPassword(const std::string& password) override {
    edit([&] { settings_.password = password; });
  }
  std::vector<std::string> publishedProjectNames() const override {
    std::lock_guard lock(mutex_);
    ++namesRead_;
    return names_;
  }
  Subscription subscribe(std::function<void()> changed) override {
    auto token = std::make_shared<int>(0);
    std::lock_guard lock(mutex_);
    subscribers_.push_back({token, std::move(changed)});
    return token;
  }

  // ---- scripting ----
  void setStatus(Status status) {
    {
      std::lock_guard lock(mutex_);
      status_ = std::move(status);
    }
    changed();
  }
  void setNames(std::vector<std::string> names) {
    {
      std::lock_guard lock(mutex_);
      names_ = std::move(names);
    }
    changed();
  }
  // Tells every live subscriber, as a change on another thread would.
  void changed() {
    std::vector<std::function<void()>> callbacks;
    {
      std::lock_guard lock(mutex_);
      for (const auto& s : subscribers_)
        if (!s.token.expired()) callbacks.push_back(s.callback);
    }
    for (const auto& c : callbacks) c();
  }
  int namesRead() const {
    std::lock_guard lock(mutex_);
    return namesRead_;
  }

 private:
  template <typename F>
  void edit(F f) {
    {
      std::lock_guard lock(mutex_);
      f();
    }
    changed();
  }
  struct Subscriber {
    std::weak_ptr<int> token;
    std::function<void()> callback;
  };
  mutable std::mutex mutex_;
  Status status_;
  Settings settings_{"127.0.0.1", 2001, "5807"};
  std::vector<std::string> names_;
  mutable int namesRead_ = 0;
  std::vector<Subscriber> subscribers_;
};

class ScriptedDelegate : public CG3SettingsViewController_Delegate, public DefaultStatesModel {
 public:
  void reconnectToCGServer(ConnectionAttemptHandler onOutcome) override {
    attempts.push_back(std::move(onOutcome));
  }
  void stopCommunication() override { ++stops; }
  std::optional<bool> defaultStateForProjectWithName(const std::string& name) override {
    const auto it = states.find(name);
    return it == states.end() ? std::nullopt : std::optional<bool>(it->second);
  }
  void setDefaultState(bool state, const std::optional<std::string>& name) override {
    edits.push_back({name.value_or(""), state});
    if (name) states[*name] = state;
  }

  void reconnectToBackupServer(ConnectionAttemptHandler onOutcome) override {
    backupAttempts.push_back(std::move(onOutcome));
  }

  std::vector<ConnectionAttemptHandler> attempts;
  std::vector<ConnectionAttemptHandler> backupAttempts;
  int stops = 0;
  std::map<std::string, bool> states;
  std::vector<std::pair<std::string, bool>> edits;
};

// A pair whose backup, comparison and step the test sets (main thread only).
class ScriptedPair : public PairViewModel {
 public:
  std::shared_ptr<SettingsViewModel> backup() const override { return backupModel; }
  bool tableFollowsBackup() const override { return false; }
  Step step() const override { return current; }
  std::size_t bringBackupIntoStep() override {
    ++bringIntoStepCalls;
    return current.differences.size();
  }

  std::shared_ptr<SettingsViewModel> backupModel;
  Step current;
  int bringIntoStepCalls = 0;
};

class SettingsPageLogic : public ::testing::Test {
 protected:
  void SetUp() override {
    auto bundle = didi::Bundle::open(CG3_TEST_BUNDLE_DIR);
    ASSERT_TRUE(bundle) << "the plug-in bundle is built before the tests";
    page = CG3SettingsViewController::create(CG3SettingsViewController::kNibName, *bundle);
    view = page->widget();
    ASSERT_NE(view, nullptr);
    page->setDelegate(delegate);
    page->setDefaultStatesModel(delegate);
    page->setViewModel(model);
    page->setAlertHook(recordAndDismissAlerts(alerts));
    view->resize(600, 400);
    view->show();
    ASSERT_TRUE(flushMainThread());
  }
  void TearDown() override {
    page.reset();
    EXPECT_TRUE(flushMainThread());
  }

  template <typename T>
  T* control(const char* name) const {
    auto* widget = view->findChild<T*>(name);
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }
  QString labelText(const char* name) const { return control<QLabel>(name)->text(); }

  // Presses Test Connection and waits until the page has asked for its reconnection.
  void pressTest() {
    const auto before = delegate->attempts.size();
    control<QPushButton>("testButton")->click();
    ASSERT_TRUE(eventuallyOnMain([&] { return delegate->attempts.size() == before + 1; }));
  }

  std::shared_ptr<ScriptedViewModel> model = std::make_shared<ScriptedViewModel>();
  std::shared_ptr<ScriptedDelegate> delegate = std::make_shared<ScriptedDelegate>();
  std::shared_ptr<CG3SettingsViewController> page;
  QWidget* view = nullptr;
  std::vector<Alert> alerts;
};

SettingsViewModel::Status statusWith(const std::string& text, bool connected, bool authenticated,
                                     bool wantsConnection = true) {
  SettingsViewModel::Status status;
  status.text = text;
  status.connected = connected;
  status.authenticated = authenticated;
  status.wantsConnection = wantsConnection;
  status.endpoint = {"10.0.0.7", 2001};
  return status;
}

// What the page says for each state: the status text as the client words it, the image and
// its words, and a detail that names the live connection's server and what to do.
TEST_F(SettingsPageLogic, EachStateShowsItsTextImageAndDetail) {
  struct Case {
    const char* what;
    SettingsViewModel::Status status;
    std::string image;
    const char* detail;
  };
  auto connecting = statusWith("Connecting", false, false);
  connecting.connecting = true;
  auto incompatible =
      statusWith("Can not connect. Remote Protocol versions are incompatible.", false, false);
  incompatible.compatible = false;
  auto noAddress = statusWith("Not Connected", false, false);
  noAddress.endpoint = {"", 2001};
  auto edited = statusWith("Connected", true, true);
  edited.settingsWaitForNextConnection = true;
  const std::vector<Case> cases = {
      {"connected", statusWith("Connected", true, true),
       CG3SettingsViewController::kStatusAvailable,
       "The CG server at 10.0.0.7:2001 is reachable and accepts the password."},
      {"password refused", statusWith("Invalid Password", true, false),
       CG3SettingsViewController::kStatusPartiallyAvailable, "refused the password"},
      {"connecting", connecting, CG3SettingsViewController::kStatusUnavailable,
       "Connecting to the CG server at 10.0.0.7:2001"},
      {"unreachable", statusWith("Not Connected", false, false),
       CG3SettingsViewController::kStatusUnavailable,
       "No connection to the CG server at 10.0.0.7:2001"},
      {"incompatible", incompatible, CG3SettingsViewController::kStatusUnavailable,
       "does not speak API v1.1"},
      {"no address", noAddress, CG3SettingsViewController::kStatusUnavailable,
       "No CG server address is set"},
      {"stopped", statusWith("Not Connected", false, false, false),
       CG3SettingsViewController::kStatusUnavailable,
       "Communication with the CG server is stopped"},
      {"edits waiting", edited, CG3SettingsViewController::kStatusAvailable,
       "The edited settings take effect at the next connection"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    model->setStatus(c.status);
    ASSERT_TRUE(flushMainThread());
    EXPECT_EQ(labelText("statusText").toStdString(), c.status.text);
    EXPECT_EQ(page->connectionStatusImageName(), c.image);
    EXPECT_EQ(control<QLabel>("statusImage")->toolTip().toStdString(),
              wording::statusImageDescription(page->connectionStatusImageName()));
    EXPECT_TRUE(labelText("statusDetail").contains(c.detail))
        << labelText("statusDetail").toStdString();
    EXPECT_EQ(page->connectingIndicator()->isVisible(), c.status.connecting);
  }
}

// A burst of changes (the client reports many keys at a connection) brings one refresh.
TEST_F(SettingsPageLogic, ABurstOfChangesBringsOneRefresh) {
  const int before = model->namesRead();
  for (int i = 0; i < 50; ++i) model->changed();
  ASSERT_TRUE(flushMainThread());
  EXPECT_EQ(model->namesRead(), before + 1);
}

// Each outcome of the test's own attempt gives its alert; communication is stopped after it.
TEST_F(SettingsPageLogic, TheTestsOwnAttemptDecidesItsAlert) {
  struct Case {
    ConnectionAttemptOutcome outcome;
    const char* text;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {ConnectionAttemptOutcome::Connected, "Success", "accepts the password"},
      {ConnectionAttemptOutcome::PasswordRefused, "Failed", "refused the password"},
      {ConnectionAttemptOutcome::NoPasswordAnswer, "Failed", "did not answer the password check"},
      {ConnectionAttemptOutcome::Unreachable, "Failed", "is unreachable"},
      {ConnectionAttemptOutcome::Incompatible, "Failed", "not a compatible CG server"},
      {ConnectionAttemptOutcome::NoAddress, "Failed", "No CG server address is set"},
      {ConnectionAttemptOutcome::Interrupted, "Failed", "interrupted"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text + std::string(" ") + c.reason);
    alerts.clear();
    const int stops = delegate->stops;
    ASSERT_NO_FATAL_FAILURE(pressTest());
    EXPECT_TRUE(page->shouldDisplayConnectionStatus());
    delegate->attempts.back()(c.outcome);
    ASSERT_TRUE(eventuallyOnMain([&] { return !alerts.empty(); }));
    EXPECT_EQ(alerts[0].text, c.text);
    EXPECT_TRUE(alerts[0].informativeText.contains(c.reason))
        << alerts[0].informativeText.toStdString();
    EXPECT_FALSE(page->shouldDisplayConnectionStatus());
    EXPECT_EQ(delegate->stops, stops + 1);
  }
}

// Two tests before any result: the first one's attempt, interrupted by the second, shows
// nothing; the second's result shows once. A result that comes later again shows nothing.
TEST_F(SettingsPageLogic, ANewerTestSupersedesAnOlderOnesResult) {
  ASSERT_NO_FATAL_FAILURE(pressTest());
  ASSERT_NO_FATAL_FAILURE(pressTest());
  delegate->attempts[0](ConnectionAttemptOutcome::Interrupted);
  ASSERT_TRUE(flushMainThread());
  EXPECT_TRUE(alerts.empty());
  delegate->attempts[1](ConnectionAttemptOutcome::Connected);
  ASSERT_TRUE(eventuallyOnMain([&] { return !alerts.empty(); }));
  delegate->attempts[1](ConnectionAttemptOutcome::Connected);
  ASSERT_TRUE(flushMainThread());
  EXPECT_EQ(alerts.size(), 1u);
  EXPECT_EQ(delegate->stops, 1);
  // Stopped after the test: the page says so, until communication starts again.
  model->setStatus(statusWith("Not Connected", false, false, false));
  ASSERT_TRUE(flushMainThread());
  EXPECT_TRUE(labelText("statusDetail").contains("as after every test"));
  model->setStatus(statusWith("Connected", true, true, true));
  ASSERT_TRUE(flushMainThread());
  EXPECT_FALSE(labelText("statusDetail").contains("stopped"));
}

// The port field shows the stored port even when it is no valid port, and refuses an edit
// outside 1..65535 with the reason beside it, keeping the stored port.
TEST_F(SettingsPageLogic, PortFieldShowsTheStoredPortAndRefusesAnInvalidEditVisibly) {
  model->setPortNumber(70000);
  auto* portField = control<QSpinBox>("portField");
  auto* portError = control<QLabel>("portError");
  ASSERT_TRUE(flushMainThread());
  EXPECT_EQ(portField->value(), 70000);
  EXPECT_TRUE(portError->isVisible());
  EXPECT_TRUE(portError->text().contains("70000")) << portError->text().toStdString();

  portField->setFocus();
  QTest::keyClick(portField, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClicks(portField, "2001");
  QTest::keyClick(portField, Qt::Key_Return);
  EXPECT_EQ(model->settings().portNumber, 2001);
  EXPECT_TRUE(eventuallyOnMain([&] { return !portError->isVisible(); }));

  QTest::keyClick(portField, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClicks(portField, "0");
  QTest::keyClick(portField, Qt::Key_Return);
  EXPECT_EQ(model->settings().portNumber, 2001);
  EXPECT_EQ(portField->value(), 2001);
  EXPECT_TRUE(portError->isVisible());
  EXPECT_TRUE(portError->text().contains("Port 0 refused")) << portError->text().toStdString();
}

// The table shows the published projects with the delegate's default states (unset ones look
// unset); a toggle reaches the delegate once and shows at once.
TEST_F(SettingsPageLogic, TableShowsDefaultStatesAndAToggleReachesTheDelegateOnce) {
  delegate->states["Weather"] = true;
  model->setNames({"Weather", "Lower_Third"});
  ASSERT_TRUE(flushMainThread());
  auto* table = page->projectsTableView();
  ASSERT_EQ(table->model()->rowCount(), 2);
  EXPECT_EQ(table->model()->index(0, 1).data(Qt::CheckStateRole).toInt(), Qt::Checked);
  EXPECT_EQ(table->model()->index(1, 1).data(Qt::CheckStateRole).toInt(), Qt::PartiallyChecked);
  EXPECT_EQ(table->model()->index(1, 1).data(Qt::DisplayRole).toString(), "Not set");

  table->setFocus();
  table->setCurrentIndex(table->model()->index(1, 1));
  QTest::keyClick(table, Qt::Key_Space);
  ASSERT_EQ(delegate->edits.size(), 1u);
  EXPECT_EQ(delegate->edits[0], (std::pair<std::string, bool>{"Lower_Third", true}));
  EXPECT_EQ(table->model()->index(1, 1).data(Qt::CheckStateRole).toInt(), Qt::Checked);
  // A default state changed elsewhere (the host applied settings) shows after the plug-in's
  // notice.
  delegate->states["Weather"] = false;
  page->defaultStatesDidChange();
  ASSERT_TRUE(flushMainThread());
  EXPECT_EQ(table->model()->index(0, 1).data(Qt::CheckStateRole).toInt(), Qt::Unchecked);
}

}  // namespace

// The backup row: hidden without a backup; with one, its own status in the same words as the
// main server's but naming the backup, whether the pair is in step, and what differs.
TEST_F(SettingsPageLogic, BackupRowShowsTheBackupsStatusAndWhetherThePairIsInStep) {
  EXPECT_FALSE(control<QWidget>("backupBox")->isVisible());
  auto pair = std::make_shared<ScriptedPair>();
  page->setPairViewModel(pair);
  ASSERT_TRUE(flushMainThread());
  EXPECT_FALSE(control<QWidget>("backupBox")->isVisible()) << "a pair without a backup";
  // A backup named: the pair says so, and the page shows the new backup's row.
  auto backup = std::make_shared<ScriptedViewModel>();
  pair->backupModel = backup;
  page->backupStatusDidChange();
  backup->setStatus(statusWith("Not Connected", false, false));
  ASSERT_TRUE(flushMainThread());
  EXPECT_TRUE(control<QWidget>("backupBox")->isVisible());
  EXPECT_EQ(labelText("backupStatusText"), "Not Connected");
  EXPECT_TRUE(labelText("backupStatusDetail")
                  .contains("No connection to the backup CG server at 10.0.0.7:2001"))
      << labelText("backupStatusDetail").toStdString();
  EXPECT_TRUE(labelText("backupStepText").contains("both connected"));
  EXPECT_FALSE(control<QPushButton>("bringIntoStepButton")->isEnabled());

  model->setStatus(statusWith("Connected", true, true));
  backup->setStatus(statusWith("Connected", true, true));
  pair->current.compared = true;
  page->backupStatusDidChange();
  ASSERT_TRUE(flushMainThread());
  EXPECT_TRUE(labelText("backupStatusDetail")
                  .contains("The backup CG server at 10.0.0.7:2001 is reachable"));
  EXPECT_TRUE(labelText("backupStepText").contains("In step"));
  EXPECT_FALSE(control<QPushButton>("bringIntoStepButton")->isEnabled());

  // A comparison that finds differences: the page lists them all, and the button sends them.
  pair->current.differences = {
      "'Weather' On on the main CG server, Off on the backup",
      "'Weather' Temperature: '18' on the main CG server, '20' on the backup"};
  page->backupStatusDidChange();
  ASSERT_TRUE(flushMainThread());
  EXPECT_TRUE(labelText("backupStepText").contains("Out of step"));
  for (const auto& difference : pair->current.differences) {
    EXPECT_TRUE(labelText("backupStepText").contains(QString::fromStdString(difference)));
  }
  ASSERT_TRUE(control<QPushButton>("bringIntoStepButton")->isEnabled());
  control<QPushButton>("bringIntoStepButton")->click();
  EXPECT_EQ(pair->bringIntoStepCalls, 1);
  EXPECT_TRUE(labelText("backupStepText").contains("2 command(s) sent"));
  pair->current.differences.clear();
  page->backupStatusDidChange();
  ASSERT_TRUE(flushMainThread());
  EXPECT_TRUE(labelText("backupStepText").contains("In step"));

  // The backup dropped from the settings: the row goes.
  pair->backupModel = nullptr;
  page->backupStatusDidChange();
  ASSERT_TRUE(flushMainThread());
  EXPECT_FALSE(control<QWidget>("backupBox")->isVisible());
}

// Test Backup tests the backup alone: its alert names the backup, and nothing is stopped after
// it (the backup is there for when the main server fails; the main one is not touched).
TEST_F(SettingsPageLogic, BackupTestShowsItsOwnResultAndStopsNothing) {
  auto backup = std::make_shared<ScriptedViewModel>();
  auto pair = std::make_shared<ScriptedPair>();
  pair->backupModel = backup;
  page->setPairViewModel(pair);
  backup->setStatus(statusWith("Connected", true, true));
  ASSERT_TRUE(flushMainThread());
  struct Case {
    ConnectionAttemptOutcome outcome;
    const char* text;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {ConnectionAttemptOutcome::Connected, "Success",
       "backup CG server at 10.0.0.7:2001 is reachable"},
      {ConnectionAttemptOutcome::PasswordRefused, "Failed", "refused the password"},
      {ConnectionAttemptOutcome::Unreachable, "Failed",
       "backup CG server at 10.0.0.7:2001 is unreachable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    alerts.clear();
    const auto before = delegate->backupAttempts.size();
    control<QPushButton>("backupTestButton")->click();
    ASSERT_TRUE(eventuallyOnMain([&] { return delegate->backupAttempts.size() == before + 1; }));
    delegate->backupAttempts.back()(c.outcome);
    ASSERT_TRUE(eventuallyOnMain([&] { return !alerts.empty(); }));
    EXPECT_EQ(alerts[0].text, c.text);
    EXPECT_TRUE(alerts[0].informativeText.contains(c.reason))
        << alerts[0].informativeText.toStdString();
    EXPECT_TRUE(alerts[0].informativeText.contains("stays connected"));
  }
  EXPECT_EQ(delegate->stops, 0);
  EXPECT_TRUE(delegate->attempts.empty());
  // An older test's result, superseded by a newer test, shows nothing.
  alerts.clear();
  const auto before = delegate->backupAttempts.size();
  control<QPushButton>("backupTestButton")->click();
  control<QPushButton>("backupTestButton")->click();
  ASSERT_TRUE(eventuallyOnMain([&] { return delegate->backupAttempts.size() == before + 2; }));
  const auto n = delegate->backupAttempts.size();
  delegate->backupAttempts[n - 2](ConnectionAttemptOutcome::Connected);
  ASSERT_TRUE(flushMainThread());
  EXPECT_TRUE(alerts.empty());
  delegate->backupAttempts[n - 1](ConnectionAttemptOutcome::Connected);
  ASSERT_TRUE(eventuallyOnMain([&] { return alerts.size() == 1; }));
}
