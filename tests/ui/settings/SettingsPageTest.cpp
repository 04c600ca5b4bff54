// The plug-in's settings page on Qt's offscreen platform, against the CG server emulator on
// 127.0.0.1: what it shows of the connection, the connection test and its alert, the projects
// table and its default states, and its teardown with the plug-in.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableView>
#include <QTest>

#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

#include "client/RESTCGController.h"
#include "model/CGProject.h"
#include "platform/Bundle.h"
#include "plugin/ControllerSettingsViewModel.h"
#include "plugin/VerantoCG3DidiPlugin.h"
#include "support/FakeDidiHost.h"
#include "support/LocalEmulator.h"
#include "support/ui/AlertRecorder.h"
#include "support/ui/UiWait.h"
#include "ui/CG3SettingsViewController.h"

namespace json = boost::json;
using ::testing::ElementsAre;

namespace {

std::vector<std::string> namesOf(const RESTCGController::Projects& projects) {
  std::vector<std::string> names;
  for (const auto& p : projects) names.push_back(p->name().value_or(""));
  return names;
}

class SettingsPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    emulator = startLocalEmulator();
    ASSERT_TRUE(emulator);
    bundle = didi::Bundle::open(CG3_TEST_BUNDLE_DIR);
    ASSERT_TRUE(bundle) << "the plug-in bundle is built before the tests";
    host = std::make_shared<FakeDidiHost>();
    plugin = VerantoCG3DidiPlugin::create(bundle,
                                          {.settingsView = CG3SettingsViewController::factory()});
    plugin->setDelegate(host);
    view = static_cast<QWidget*>(plugin->settingsView());
    ASSERT_NE(view, nullptr);
    page = std::dynamic_pointer_cast<CG3SettingsViewController>(plugin->settingsViewController());
    ASSERT_TRUE(page);
    page->setAlertHook(recordAndDismissAlerts(alerts));
    view->resize(600, 400);
    view->show();
    table = page->projectsTableView();
    ASSERT_NE(table, nullptr);
  }

  // The plug-in is gone (a report under way may hold it a moment longer) and its page's
  // last tasks have run before the next test, or the process's end.
  void TearDown() override {
    const std::weak_ptr<VerantoCG3DidiPlugin> weak = plugin;
    plugin.reset();
    page.reset();
    EXPECT_TRUE(eventuallyOnMain([&] { return weak.expired(); }));
    EXPECT_TRUE(flushMainThread());
    emulator.reset();
  }

  json::object settings(const std::string& password = "5807",
                        const std::string& address = "127.0.0.1") const {
    return json::object{{"cgServerIPAddress", address},
                        {"cgServerPort", emulator->port()},
                        {"cgServerPassword", password}};
  }

  template <typename T>
  T* control(const char* name) const {
    auto* widget = view->findChild<T*>(name);
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }
  QString labelText(const char* name) const { return control<QLabel>(name)->text(); }

  // Waits until the page shows `text` as the status and `image` as the status image, whose
  // tooltip says in words what it shows.
  bool showsStatus(const QString& text, const std::string& image) const {
    return eventuallyOnMain([&] {
      return labelText("statusText") == text && page->connectionStatusImageName() == image &&
             control<QLabel>("statusImage")->toolTip() ==
                 QString::fromStdString(
                     wording::statusImageDescription(page->connectionStatusImageName()));
    });
  }

  // Connected, the table filled, and every project's update channel open on the server: a
  // change the server makes before a project's channel is open reaches the plug-in only as far
  // as the refresh at the channel's opening reads it again (status and items, not the
  // published flag).
  bool connectAndWait(const std::string& password = "5807") {
    plugin->setDefaultSettings(settings(password));
    const auto controller = plugin->cgController();
    return eventuallyOnMain([&] {
      return controller->isConnected() && controller->isProjectListReloaded() &&
             emulator->openWebSocketCount() == 1 + emulator->projects().size() &&
             page->numberOfRowsInTableView() ==
                 static_cast<int>(controller->publishedProjects().size()) &&
             page->numberOfRowsInTableView() > 0;
    });
  }

  int rowOf(const std::string& projectName) const {
    for (int row = 0; row < page->numberOfRowsInTableView(); ++row) {
      if (page->objectValue(CG3SettingsViewController::kProjectNameColumn, row).toString() ==
          QString::fromStdString(projectName)) {
        return row;
      }
    }
    return -1;
  }

  std::unique_ptr<didi::emulator::CG3Emulator> emulator;
  std::optional<didi::Bundle> bundle;
  std::shared_ptr<FakeDidiHost> host;
  std::shared_ptr<VerantoCG3DidiPlugin> plugin;
  std::shared_ptr<CG3SettingsViewController> page;
  QWidget* view = nullptr;
  QTableView* table = nullptr;
  std::vector<Alert> alerts;
};

TEST_F(SettingsPageTest, StatusImageAndTextFollowConnectWrongPasswordAndLoss) {
  EXPECT_TRUE(showsStatus("Not Connected", CG3SettingsViewController::kStatusUnavailable));

  ASSERT_TRUE(connectAndWait());
  EXPECT_TRUE(showsStatus("Connected", CG3SettingsViewController::kStatusAvailable));
  EXPECT_TRUE(eventuallyOnMain([&] {
    return control<QLabel>("serverVersion")->isVisible() &&
           labelText("serverVersion").startsWith("CG server version 3.0.1");
  })) << labelText("serverVersion").toStdString();
  EXPECT_FALSE(page->connectionStatusImage().isNull());
  EXPECT_EQ(control<QLineEdit>("hostField")->text(), "127.0.0.1");
  EXPECT_EQ(control<QSpinBox>("portField")->value(), emulator->port());
  EXPECT_EQ(control<QLineEdit>("passwordField")->echoMode(), QLineEdit::Password);
  EXPECT_FALSE(page->connectingIndicator()->isVisible());
  EXPECT_EQ(control<QLabel>("statusImage")->toolTip(),
            "Connected: the CG server accepts the password");

  // Reachable, but the password is refused: partially available, and the page says why.
  plugin->setDefaultSettings(settings("not-the-password"));
  EXPECT_TRUE(
      showsStatus("Invalid Password", CG3SettingsViewController::kStatusPartiallyAvailable));
  EXPECT_THAT(labelText("statusDetail").toStdString(),
              ::testing::HasSubstr("refused the password"));

  // The server goes away.
  emulator->stop();
  EXPECT_TRUE(showsStatus("Not Connected", CG3SettingsViewController::kStatusUnavailable));
  EXPECT_THAT(labelText("statusDetail").toStdString(),
              ::testing::HasSubstr("No connection to the CG server at 127.0.0.1:" +
                                   std::to_string(emulator->port())));
  EXPECT_TRUE(alerts.empty());
}

TEST_F(SettingsPageTest, TwoPressesOfTestBeforeAnyResultShowOneAlertThenStopCommunication) {
  ASSERT_TRUE(connectAndWait());
  // No result can arrive until both presses have reached the controller: the WebSocket
  // handshakes hang while the server is frozen, the HTTP password checks do not.
  emulator->setWebSocketsFrozen(true);
  const int checksBefore = countRequests(*emulator, "GET", "authenticate");
  auto* button = control<QPushButton>("testButton");
  button->click();
  button->click();
  ASSERT_TRUE(eventuallyOnMain(
      [&] { return countRequests(*emulator, "GET", "authenticate") == checksBefore + 2; }));
  EXPECT_TRUE(page->shouldDisplayConnectionStatus());
  EXPECT_TRUE(alerts.empty());
  // The attempt hangs in its handshake: the page shows that it is connecting.
  EXPECT_TRUE(eventuallyOnMain([&] {
    return page->connectingIndicator()->isVisible() && labelText("statusText") == "Connecting";
  }));
  emulator->setWebSocketsFrozen(false);

  ASSERT_TRUE(eventuallyOnMain([&] { return !alerts.empty(); }));
  // After the alert the plug-in's communication is stopped.
  ASSERT_TRUE(eventuallyOnMain([&] {
    return !plugin->cgController()->isConnected() && labelText("statusText") == "Not Connected";
  }));
  ASSERT_TRUE(flushMainThread());
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].title, "Connection Result");
  EXPECT_EQ(alerts[0].text, "Success");
  EXPECT_TRUE(alerts[0].informativeText.contains("accepts the password"));
  EXPECT_EQ(alerts[0].buttons, QStringList{"OK"});
  EXPECT_FALSE(page->shouldDisplayConnectionStatus());
  // The page says that communication is stopped after the test, and how to resume it.
  EXPECT_TRUE(eventuallyOnMain([&] {
    return labelText("statusDetail").contains("communication with the CG server is stopped") &&
           labelText("statusDetail").contains("Apply the settings in the host");
  })) << labelText("statusDetail").toStdString();
  // Applying the settings starts it again, and the page no longer says it is stopped.
  plugin->didiDidApplySettings(plugin->defaultSettings());
  EXPECT_TRUE(showsStatus("Connected", CG3SettingsViewController::kStatusAvailable));
  EXPECT_FALSE(labelText("statusDetail").contains("stopped"));
}

// Each way a test can fail shows "Failed" with its reason, and the test ends there.
TEST_F(SettingsPageTest, FailedTestShowsFailedWithTheReason) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    const char* reason;
    const char* status;  // once communication is stopped after the test
  };
  const std::vector<Case> cases = {
      {"unreachable", [&] { emulator->stop(); }, "is unreachable", "Not Connected"},
      {"password refused", [&] { emulator->setPassword("another password"); },
       "refused the password", "Not Connected"},
      {"incompatible", [&] { emulator->setProtocolMode(didi::emulator::ProtocolMode::Other); },
       "not a compatible CG server", "Can not connect. Remote Protocol versions are incompatible."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    alerts.clear();
    ASSERT_TRUE(emulator->isRunning() || emulator->restart());
    emulator->setPassword("5807");
    emulator->setProtocolMode(didi::emulator::ProtocolMode::Normal);
    plugin->setDefaultSettings(settings());
    c.arrange();
    control<QPushButton>("testButton")->click();
    ASSERT_TRUE(eventuallyOnMain([&] { return !alerts.empty(); }, std::chrono::seconds(20)));
    ASSERT_TRUE(flushMainThread());
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].title, "Connection Result");
    EXPECT_EQ(alerts[0].text, "Failed");
    EXPECT_TRUE(alerts[0].informativeText.contains(c.reason))
        << alerts[0].informativeText.toStdString();
    EXPECT_FALSE(page->shouldDisplayConnectionStatus());
    EXPECT_TRUE(showsStatus(c.status, CG3SettingsViewController::kStatusUnavailable));
  }
}

TEST_F(SettingsPageTest, ConnectionResultsWithoutATestShowNoAlert) {
  ASSERT_TRUE(connectAndWait());
  // The report reached the page: the plug-in logs it in the same main-thread task.
  ASSERT_TRUE(eventuallyOnMain([&] { return host->hasLog("CG3Plugin: successfully connected"); }));
  emulator->stop();
  ASSERT_TRUE(eventuallyOnMain([&] { return host->hasLog("CG3Plugin: lost connection"); }));
  ASSERT_TRUE(flushMainThread());
  EXPECT_TRUE(alerts.empty());
  EXPECT_FALSE(page->shouldDisplayConnectionStatus());
}

// With no address the test's connection cannot be made: the test fails at once and its flag
// ends with it. A connection made later (the host applying settings, hours later on air) is no
// test's result: no alert, and communication goes on.
TEST_F(SettingsPageTest, TestThatCanMakeNoConnectionFailsAtOnceAndLeavesNoTrap) {
  plugin->setDefaultSettings(settings("5807", ""));
  EXPECT_TRUE(eventuallyOnMain(
      [&] { return labelText("statusDetail").contains("No CG server address is set"); }));
  control<QPushButton>("testButton")->click();
  ASSERT_TRUE(eventuallyOnMain([&] { return !alerts.empty(); }));
  EXPECT_EQ(alerts[0].text, "Failed");
  EXPECT_TRUE(alerts[0].informativeText.contains("No CG server address is set"));
  EXPECT_FALSE(page->shouldDisplayConnectionStatus());

  // The person fills in the fields; the edits reach the plug-in's settings.
  auto* hostField = control<QLineEdit>("hostField");
  hostField->setFocus();
  QTest::keyClicks(hostField, "127.0.0.1");
  QTest::keyClick(hostField, Qt::Key_Return);
  auto* portField = control<QSpinBox>("portField");
  QTest::keyClick(portField, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClicks(portField, QString::number(emulator->port()));
  QTest::keyClick(portField, Qt::Key_Return);
  auto* passwordField = control<QLineEdit>("passwordField");
  QTest::keyClick(passwordField, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClicks(passwordField, "5807");
  QTest::keyClick(passwordField, Qt::Key_Return);
  const json::object applied = plugin->defaultSettings();
  EXPECT_EQ(applied.at("cgServerIPAddress"), "127.0.0.1");
  EXPECT_EQ(applied.at("cgServerPort"), emulator->port());
  EXPECT_EQ(applied.at("cgServerPassword"), "5807");

  // The host applies them: connected, no alert, and communication is not stopped.
  plugin->didiDidApplySettings(plugin->defaultSettings());
  ASSERT_TRUE(connectAndWait());
  ASSERT_TRUE(eventuallyOnMain([&] { return host->hasLog("CG3Plugin: successfully connected"); }));
  ASSERT_TRUE(flushMainThread());
  EXPECT_EQ(alerts.size(), 1u);
  EXPECT_TRUE(plugin->cgController()->isConnected());
  EXPECT_TRUE(plugin->cgController()->wantsConnection());
}

// Connected to one server, the person types another server's port and leaves the field: the
// edit is the plug-in's setting (the host reads it back), but the live show stays on the first
// server, whose address the page keeps naming, until the next connection.
TEST_F(SettingsPageTest, EditingTheFieldsDoesNotRedirectTheLiveConnection) {
  ASSERT_TRUE(connectAndWait());
  auto other = startLocalEmulator();
  ASSERT_TRUE(other);
  const QString first = QStringLiteral("127.0.0.1:%1").arg(emulator->port());
  auto* portField = control<QSpinBox>("portField");
  portField->setFocus();
  QTest::keyClick(portField, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClicks(portField, QString::number(other->port()));
  QTest::keyClick(portField, Qt::Key_Tab);
  EXPECT_EQ(plugin->defaultSettings().at("cgServerPort"), other->port());

  emulator->clearRequestLog();
  plugin->setValue("On", "CG3Project Lower_Third");
  EXPECT_EQ(countRequests(*emulator, "GET", "projects/lower-third/play"), 1);
  EXPECT_TRUE(other->requestLog().empty());
  EXPECT_TRUE(eventuallyOnMain([&] {
    return labelText("statusDetail").contains(first) &&
           labelText("statusDetail").contains("take effect at the next connection");
  })) << labelText("statusDetail").toStdString();

  // The test connects with the edited settings.
  control<QPushButton>("testButton")->click();
  ASSERT_TRUE(eventuallyOnMain([&] { return !alerts.empty(); }));
  EXPECT_EQ(alerts[0].text, "Success");
  EXPECT_TRUE(alerts[0].informativeText.contains(QString::number(other->port())));
  EXPECT_GE(countRequests(*other, "GET", "authenticate"), 1);
}

TEST_F(SettingsPageTest, TableFollowsThePublishedList) {
  ASSERT_TRUE(connectAndWait());
  const auto controller = plugin->cgController();
  const auto tableNames = [&] {
    std::vector<std::string> names;
    for (int row = 0; row < table->model()->rowCount(); ++row) {
      names.push_back(table->model()->index(row, 0).data().toString().toStdString());
    }
    return names;
  };
  const auto followsController = [&] {
    return eventuallyOnMain(
        [&] { return tableNames() == namesOf(controller->publishedProjects()); });
  };
  ASSERT_TRUE(followsController());
  const std::size_t published = controller->publishedProjects().size();

  emulator->setProjectPublished("lower-third", false);
  ASSERT_TRUE(
      eventuallyOnMain([&] { return controller->publishedProjects().size() == published - 1; }));
  EXPECT_TRUE(followsController());
  EXPECT_EQ(rowOf("Lower_Third"), -1);

  emulator->addProject(json::object{{"uniqueID", "sports-bug"},
                                    {"displayName", "Sports Bug"},
                                    {"status", "Stopped"},
                                    {"published", true},
                                    {"items", json::array()}});
  ASSERT_TRUE(eventuallyOnMain([&] { return rowOf("Sports_Bug") >= 0; }));
  EXPECT_TRUE(followsController());
}

TEST_F(SettingsPageTest, TogglingADefaultStateReachesThePluginAndItsSettings) {
  ASSERT_TRUE(connectAndWait());
  const int row = rowOf("Weather");
  ASSERT_GE(row, 0);
  // Nothing stored yet: no value, and the row looks unset, not Off.
  EXPECT_FALSE(page->objectValue(CG3SettingsViewController::kDefaultStateColumn, row).isValid());
  const QModelIndex cell = table->model()->index(row, 1);
  EXPECT_EQ(cell.data(Qt::CheckStateRole).toInt(), Qt::PartiallyChecked);
  EXPECT_EQ(cell.data(Qt::DisplayRole).toString(), "Not set");
  EXPECT_TRUE(cell.data(Qt::ToolTipRole).toString().contains("Not set leaves it as it is"));

  // By keyboard: the row's check box toggles with the space bar.
  table->setFocus();
  table->setCurrentIndex(cell);
  QTest::keyClick(table, Qt::Key_Space);
  EXPECT_EQ(plugin->defaultStateForProjectWithName("Weather"), true);
  EXPECT_EQ(plugin->defaultSettings().at("cgProjectsDefaultStates").as_object().at("Weather"),
            true);
  EXPECT_EQ(plugin->defaultValueOfAttributeWithName("CG3Project Weather"), "On");
  EXPECT_EQ(page->objectValue(CG3SettingsViewController::kDefaultStateColumn, row), QVariant(true));
  EXPECT_EQ(table->model()->index(row, 1).data(Qt::CheckStateRole).toInt(), Qt::Checked);

  QTest::keyClick(table, Qt::Key_Space);
  EXPECT_EQ(plugin->defaultStateForProjectWithName("Weather"), false);
  EXPECT_EQ(plugin->defaultSettings().at("cgProjectsDefaultStates").as_object().at("Weather"),
            false);
  EXPECT_EQ(plugin->defaultValueOfAttributeWithName("CG3Project Weather"), "Off");
}

TEST_F(SettingsPageTest, EditsOfTheProjectNameOrUnknownColumnsChangeNothing) {
  ASSERT_TRUE(connectAndWait());
  const int row = rowOf("Weather");
  ASSERT_GE(row, 0);
  const auto settingsBefore = plugin->defaultSettings();
  const auto attributesBefore = plugin->attributeNames();
  const int rebuildsBefore = host->attributesChangedCount();

  EXPECT_FALSE(table->model()->flags(table->model()->index(row, 0)) & Qt::ItemIsEditable);
  table->model()->setData(table->model()->index(row, 0), "Renamed", Qt::EditRole);
  page->setObjectValue(QVariant(true), CG3SettingsViewController::kProjectNameColumn, row);
  page->setObjectValue(QVariant(true), "somethingElse", row);
  EXPECT_FALSE(page->objectValue("somethingElse", row).isValid());

  ASSERT_TRUE(flushMainThread());
  EXPECT_EQ(page->objectValue(CG3SettingsViewController::kProjectNameColumn, row), "Weather");
  EXPECT_EQ(plugin->defaultSettings(), settingsBefore);
  EXPECT_EQ(plugin->attributeNames(), attributesBefore);
  EXPECT_EQ(host->attributesChangedCount(), rebuildsBefore);
  EXPECT_EQ(plugin->defaultStateForProjectWithName("Weather"), std::nullopt);
}

// A page of its own over a controller that connects nowhere, so that every reload of the table
// comes from a change made here.
TEST(SettingsPageController, SettingTheSameViewModelTwiceObservesOnceAndNoneObservesNothing) {
  auto bundle = didi::Bundle::open(CG3_TEST_BUNDLE_DIR);
  ASSERT_TRUE(bundle);
  auto page = CG3SettingsViewController::create(CG3SettingsViewController::kNibName, *bundle);
  ASSERT_NE(page->widget(), nullptr);
  QSignalSpy reloads(page->projectsTableView()->model(), &QAbstractItemModel::modelReset);
  const auto controller = RESTCGController::create();
  const auto viewModel = std::make_shared<ControllerSettingsViewModel>(controller);

  page->setViewModel(viewModel);
  ASSERT_TRUE(flushMainThread());
  EXPECT_EQ(reloads.count(), 0);  // nothing published: no rows, before and after
  page->setViewModel(viewModel);
  ASSERT_TRUE(flushMainThread());
  EXPECT_EQ(page->viewModel(), viewModel);  // the same view of the same controller
  EXPECT_EQ(reloads.count(), 0);

  auto project = CGProject::createWithJSONDictionary(
      json::object{{"uniqueID", "p1"}, {"displayName", "Opener"}, {"published", true}});
  controller->addPublishedProject(project);
  ASSERT_TRUE(flushMainThread());
  EXPECT_EQ(reloads.count(), 1);
  EXPECT_EQ(page->numberOfRowsInTableView(), 1);
  EXPECT_EQ(page->objectValue(CG3SettingsViewController::kProjectNameColumn, 0), "Opener");
  // No delegate: no default state to show.
  EXPECT_FALSE(page->objectValue(CG3SettingsViewController::kDefaultStateColumn, 0).isValid());

  // Without a controller the page shows no project, and hears of no change.
  page->setViewModel(nullptr);
  ASSERT_TRUE(flushMainThread());
  EXPECT_EQ(page->numberOfRowsInTableView(), 0);
  const int reloadsWithout = reloads.count();
  controller->removePublishedProject(project);
  controller->addPublishedProject(CGProject::createWithJSONDictionary(
      json::object{{"uniqueID", "p2"}, {"displayName", "Closer"}, {"published", true}}));
  ASSERT_TRUE(flushMainThread());
  EXPECT_EQ(reloads.count(), reloadsWithout);
  EXPECT_EQ(page->numberOfRowsInTableView(), 0);
  EXPECT_EQ(page->viewModel(), nullptr);
}

TEST(SettingsPageController, PageTornDownWithThePluginWhileReportsAreInFlight) {
  auto emulator = startLocalEmulator();
  ASSERT_TRUE(emulator);
  auto bundle = didi::Bundle::open(CG3_TEST_BUNDLE_DIR);
  ASSERT_TRUE(bundle);
  const json::object settings{{"cgServerIPAddress", "127.0.0.1"},
                              {"cgServerPort", emulator->port()},
                              {"cgServerPassword", "5807"}};
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    auto host = std::make_shared<FakeDidiHost>();
    auto plugin = VerantoCG3DidiPlugin::create(
        bundle, {.settingsView = CG3SettingsViewController::factory()});
    plugin->setDelegate(host);
    QPointer<QWidget> view = static_cast<QWidget*>(plugin->settingsView());
    ASSERT_TRUE(view);
    // Odd rounds: a host window holds the page and goes first.
    std::unique_ptr<QWidget> window;
    if (round % 2 == 1) {
      window = std::make_unique<QWidget>();
      view->setParent(window.get());
      window->show();
    }
    plugin->setDefaultSettings(settings);
    const std::weak_ptr<RESTCGController> controller = plugin->cgController();
    // The main thread is not served while the connection comes up: its reports, the table's
    // refreshes and the rebuild's wait are all queued when the plug-in goes.
    ASSERT_TRUE(eventually([&] {
      const auto c = controller.lock();
      return c && c->isConnected();
    }));
    if (window) {
      window.reset();
      EXPECT_TRUE(view.isNull());
    }
    // A report under way on another thread may hold the plug-in a moment longer; the page then
    // goes on the main thread.
    plugin.reset();
    ASSERT_TRUE(flushMainThread());
    // What is still to come (the socket's closing) finds nobody.
    ASSERT_TRUE(eventuallyOnMain([&] { return emulator->openWebSocketCount() == 0; }));
    ASSERT_TRUE(flushMainThread());
    EXPECT_TRUE(view.isNull());
  }
}

// A host that lets go of the plug-in when told of a new attribute table.
class ReleasingHost : public FakeDidiHost {
 public:
  std::function<void()> onAttributesChanged;
  void attributesChangedForPluginName(const std::string& pluginName) override {
    FakeDidiHost::attributesChangedForPluginName(pluginName);
    if (auto hook = std::exchange(onAttributesChanged, nullptr)) hook();
  }
};

// The host drops the plug-in while the page is inside a table handler (a default state toggled
// by keyboard, which rebuilds the table and tells the host): the plug-in's last reference is
// the one the page holds for that call, so the plug-in goes inside the handler. The page's
// widgets must outlive the handler.
TEST(SettingsPageController, PluginDroppedInsideATableHandlerLeavesThePageUntilAfterIt) {
  auto emulator = startLocalEmulator();
  ASSERT_TRUE(emulator);
  auto bundle = didi::Bundle::open(CG3_TEST_BUNDLE_DIR);
  ASSERT_TRUE(bundle);
  auto host = std::make_shared<ReleasingHost>();
  auto plugin =
      VerantoCG3DidiPlugin::create(bundle, {.settingsView = CG3SettingsViewController::factory()});
  plugin->setDelegate(host);
  QPointer<QWidget> view = static_cast<QWidget*>(plugin->settingsView());
  ASSERT_TRUE(view);
  view->show();
  const std::weak_ptr<CG3SettingsViewController> page =
      std::dynamic_pointer_cast<CG3SettingsViewController>(plugin->settingsViewController());
  plugin->setDefaultSettings(json::object{{"cgServerIPAddress", "127.0.0.1"},
                                          {"cgServerPort", emulator->port()},
                                          {"cgServerPassword", "5807"}});
  auto* table = page.lock()->projectsTableView();
  ASSERT_TRUE(eventuallyOnMain([&] { return table->model()->rowCount() > 0; }));
  // Settled: no report holds the plug-in any more once the list is loaded and the main thread
  // has run what was queued.
  ASSERT_TRUE(eventuallyOnMain([&] { return plugin->cgController()->isProjectListReloaded(); }));
  ASSERT_TRUE(flushMainThread());

  const std::weak_ptr<VerantoCG3DidiPlugin> weakPlugin = plugin;
  host->onAttributesChanged = [&plugin] { plugin.reset(); };
  table->setFocus();
  table->setCurrentIndex(table->model()->index(0, 1));
  QTest::keyClick(table, Qt::Key_Space);
  ASSERT_EQ(plugin, nullptr);  // the hook ran
  // The handler has returned: the plug-in is gone, its page's widgets are still there.
  EXPECT_TRUE(weakPlugin.expired());
  EXPECT_FALSE(view.isNull());
  ASSERT_TRUE(flushMainThread());
  EXPECT_TRUE(page.expired());
  EXPECT_TRUE(view.isNull());
}

}  // namespace

// The wiring of the backup row: without a backup it offers to add one; a backup in the
// settings shows the backup's own status; a comparison that finds the pair out of step shows
// there, and Bring backup into step brings it back; settings without a backup go back to the
// offer.
TEST_F(SettingsPageTest, BackupRowFollowsTheBackupServerAndBringsItIntoStep) {
  const auto backup = startLocalEmulator();
  ASSERT_TRUE(backup);
  const auto offersABackup = [&] {
    return control<QWidget>("backupBox")->isVisible() &&
           control<QWidget>("addBackupButton")->isVisible() &&
           !control<QWidget>("backupStatusPanel")->isVisible() &&
           !control<QWidget>("backupSettingsPanel")->isVisible() &&
           !control<QWidget>("bringIntoStepButton")->isVisible();
  };
  EXPECT_TRUE(eventuallyOnMain(offersABackup)) << labelText("backupStatusDetail").toStdString();
  auto pair = settings();
  pair["cgBackupServerIPAddress"] = "127.0.0.1";
  pair["cgBackupServerPort"] = backup->port();
  pair["cgBackupServerPassword"] = "5807";
  plugin->setDefaultSettings(pair);
  EXPECT_TRUE(eventuallyOnMain([&] {
    return control<QWidget>("backupBox")->isVisible() &&
           labelText("backupStatusText") == "Connected" &&
           labelText("backupStepText").contains("In step");
  })) << labelText("backupStatusText").toStdString()
      << " / " << labelText("backupStepText").toStdString();
  // The backup's Weather goes on air behind the plug-in's back: out of step.
  backup->setProjectStatus("weather", "Playing");
  EXPECT_TRUE(eventuallyOnMain([&] {
    return labelText("backupStepText").contains("Out of step") &&
           control<QPushButton>("bringIntoStepButton")->isEnabled();
  })) << labelText("backupStepText").toStdString();
  control<QPushButton>("bringIntoStepButton")->click();
  EXPECT_TRUE(eventuallyOnMain([&] { return labelText("backupStepText").contains("In step"); }))
      << labelText("backupStepText").toStdString();
  plugin->setDefaultSettings(settings());
  EXPECT_TRUE(eventuallyOnMain(offersABackup));
}

// The backup's settings on the page, under the main server's rules: an address entered names a
// backup (the host reads it back with the settings), a port outside 1..65535 is refused where
// it was typed, the password is masked, and Test Backup connects it; an address cleared lets
// the backup go.
TEST_F(SettingsPageTest, TheBackupRowAddsEditsAndDropsABackup) {
  const auto backup = startLocalEmulator();
  ASSERT_TRUE(backup);
  auto* host = control<QLineEdit>("backupHostField");
  auto* port = control<QSpinBox>("backupPortField");
  auto* password = control<QLineEdit>("backupPasswordField");
  EXPECT_EQ(password->echoMode(), QLineEdit::Password);
  // No backup yet: the box offers to add one, which shows the row to fill in.
  ASSERT_TRUE(eventuallyOnMain([&] { return control<QWidget>("addBackupButton")->isVisible(); }));
  EXPECT_FALSE(host->isVisible());
  control<QPushButton>("addBackupButton")->click();
  EXPECT_TRUE(host->isVisible());
  EXPECT_FALSE(control<QWidget>("addBackupButton")->isVisible());
  EXPECT_EQ(labelText("backupStatusText"), "No Backup");
  EXPECT_TRUE(labelText("backupStatusDetail").contains("No backup CG server is set"));
  const auto commit = [](QWidget* field) {
    field->setFocus();
    QMetaObject::invokeMethod(field, "editingFinished");
  };
  host->setText("127.0.0.1");
  host->setModified(true);
  commit(host);
  port->setValue(70000);
  commit(port);
  EXPECT_TRUE(eventuallyOnMain([&] {
    return control<QLabel>("backupPortError")->isVisible() &&
           labelText("backupPortError").contains("Port 70000 refused");
  })) << labelText("backupPortError").toStdString();
  port->setValue(backup->port());
  commit(port);
  password->setText("5807");
  password->setModified(true);
  commit(password);
  const auto stored = plugin->defaultSettings();
  ASSERT_TRUE(stored.contains("cgBackupServerIPAddress")) << boost::json::serialize(stored);
  EXPECT_EQ(stored.at("cgBackupServerIPAddress"), "127.0.0.1");
  EXPECT_EQ(stored.at("cgBackupServerPort"), backup->port());
  EXPECT_EQ(stored.at("cgBackupServerPassword"), "5807");
  EXPECT_TRUE(plugin->hasBackupServer());
  EXPECT_FALSE(control<QLabel>("backupPortError")->isVisible());
  // Named, not yet connected: the next connection takes it. Test Backup is one.
  EXPECT_TRUE(eventuallyOnMain([&] { return labelText("backupStatusText") == "Not Connected"; }))
      << labelText("backupStatusText").toStdString();
  control<QPushButton>("backupTestButton")->click();
  ASSERT_TRUE(eventuallyOnMain([&] { return !alerts.empty(); }));
  EXPECT_EQ(alerts.back().text, "Success");
  EXPECT_TRUE(eventuallyOnMain([&] { return labelText("backupStatusText") == "Connected"; }));

  host->setText("");
  host->setModified(true);
  commit(host);
  EXPECT_FALSE(plugin->hasBackupServer());
  EXPECT_FALSE(plugin->defaultSettings().contains("cgBackupServerIPAddress"));
  EXPECT_TRUE(eventuallyOnMain([&] { return control<QWidget>("addBackupButton")->isVisible(); }));
  EXPECT_FALSE(host->isVisible());
  EXPECT_TRUE(eventually([&] { return backup->openWebSocketCount() == 0; }));
}

// The restore option as a check box: off by default; a click turns it on in the plug-in's
// settings (the host saves them from there), and settings applied without it turn it off.
TEST_F(SettingsPageTest, TheRestoreCheckBoxEditsThePluginsSetting) {
  auto* box = control<QCheckBox>("restoreCheckBox");
  ASSERT_TRUE(eventuallyOnMain([&] { return box->isVisible(); }));
  EXPECT_EQ(box->text(), "After a CG server restarts, put back what the automation last sent");
  EXPECT_FALSE(box->isChecked());
  EXPECT_FALSE(plugin->defaultSettings().contains("cgRestoreAfterRestart"));
  box->click();
  EXPECT_EQ(plugin->defaultSettings().at("cgRestoreAfterRestart"), true);
  plugin->setDefaultSettings(settings());
  EXPECT_TRUE(eventuallyOnMain([&] { return !box->isChecked(); }));
  EXPECT_FALSE(plugin->defaultSettings().contains("cgRestoreAfterRestart"));
}
