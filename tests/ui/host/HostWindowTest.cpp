// The reference host's window over the real plug-in bundle, against the CG server emulator on
// 127.0.0.1, on Qt's offscreen platform.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <QComboBox>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <boost/json/object.hpp>

#include "DidiHost.h"
#include "HostWindow.h"
#include "SettingsStore.h"
#include "support/LocalEmulator.h"
#include "support/ui/UiWait.h"

namespace json = boost::json;

namespace {

TEST(HostWindow, AProjectSetOnFromTheTableComesBackAsItsState) {
  auto emulator = startLocalEmulator();
  ASSERT_TRUE(emulator);
  auto window = std::make_unique<HostWindow>();
  auto host = DidiHost::create(window->listener(), true);
  std::string error;
  ASSERT_TRUE(host->loadPlugin(CG3_TEST_BUNDLE_DIR, &error)) << error;
  window->attach(host);
  window->resize(900, 640);
  window->show();
  // The settings page sits in its own tab.
  EXPECT_NE(window->tabs()->widget(2)->findChild<QWidget*>("CG3SettingsPage"), nullptr);

  const json::object settings{{"cgServerIPAddress", "127.0.0.1"},
                              {"cgServerPort", emulator->port()},
                              {"cgServerPassword", "5807"}};
  window->runCommand([settings](DidiHost& h) { h.applySettings(settings); });
  auto* model = window->attributeModel();
  const std::string attribute = "CG3Project Weather";
  const auto current = [&]() -> QString {
    const int row = window->rowOfAttribute(attribute);
    return row < 0 ? QString() : model->item(row, HostWindow::kCurrent)->text();
  };
  ASSERT_TRUE(eventuallyOnMain([&] { return current() == "Off"; }));

  // A person picks "On" in the cell's editor and confirms with Return.
  auto* table = window->attributeTable();
  const QModelIndex cell = model->index(window->rowOfAttribute(attribute), HostWindow::kCurrent);
  table->setCurrentIndex(cell);
  table->edit(cell);
  auto* editor = qobject_cast<QComboBox*>(table->indexWidget(cell));
  if (editor == nullptr) editor = table->viewport()->findChild<QComboBox*>();
  ASSERT_NE(editor, nullptr);
  editor->setCurrentText("On");
  QTest::keyClick(editor, Qt::Key_Return);

  // The server plays the project, and the state it reports comes back into the table.
  EXPECT_TRUE(eventuallyOnMain([&] {
    const auto project = emulator->project("weather");
    return project && project->at("status") == "Playing" && current() == "On";
  }));
  EXPECT_FALSE(window->logView()
                   ->findItems("CG3Plugin: successfully connected", Qt::MatchContains, 2)
                   .isEmpty());

  bool unloaded = false;
  window->unloadPlugin([&unloaded] { unloaded = true; });
  ASSERT_TRUE(eventuallyOnMain([&] { return unloaded; }));
  ASSERT_TRUE(flushMainThread());
  window.reset();
}

// The settings tab: after a stop (as after a connection test), Apply restarts the plug-in with
// the page's settings, edits included, and saves them; a default state toggled on the page is
// saved at once, without Apply.
TEST(HostWindow, ApplyRestartsThePluginWithThePagesSettingsAndToggledDefaultStatesAreSavedAtOnce) {
  auto first = startLocalEmulator();
  auto second = startLocalEmulator();
  ASSERT_TRUE(first && second);
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const SettingsStore store(dir.filePath("settings.json").toStdString());
  auto window = std::make_unique<HostWindow>();
  auto host = DidiHost::create(window->listener(), true);
  std::string error;
  ASSERT_TRUE(host->loadPlugin(CG3_TEST_BUNDLE_DIR, &error)) << error;
  host->setSettingsStore(store);
  window->attach(host);
  window->show();
  const json::object settings{{"cgServerIPAddress", "127.0.0.1"},
                              {"cgServerPort", first->port()},
                              {"cgServerPassword", "5807"}};
  window->runCommand([settings](DidiHost& h) { h.applySettings(settings); });
  const auto status = [&] {
    const auto object = host->statusObject();
    return object ? std::string(object->at("connectionStatusString").as_string()) : std::string();
  };
  ASSERT_TRUE(eventuallyOnMain([&] { return status() == "Connected"; }));

  // Stopped, then the page's port edited to the second server, then Apply.
  window->runCommand([](DidiHost& h) { h.plugin()->stop(); });
  ASSERT_TRUE(eventuallyOnMain([&] { return status() == "Not Connected"; }));
  QWidget* page = window->tabs()->widget(2)->findChild<QWidget*>("CG3SettingsPage");
  ASSERT_NE(page, nullptr);
  auto* portField = page->findChild<QSpinBox*>("portField");
  ASSERT_NE(portField, nullptr);
  portField->setFocus();
  QTest::keyClick(portField, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClicks(portField, QString::number(second->port()));
  QTest::keyClick(portField, Qt::Key_Tab);
  QPushButton* apply = nullptr;
  for (auto* button : window->tabs()->widget(2)->findChildren<QPushButton*>()) {
    if (button->text() == "Appl&y") apply = button;
  }
  ASSERT_NE(apply, nullptr);
  apply->click();
  ASSERT_TRUE(eventuallyOnMain([&] {
    return status() == "Connected" && countRequests(*second, "GET", "authenticate") >= 1;
  }));
  ASSERT_TRUE(eventuallyOnMain([&] {
    const auto saved = store.load();
    return saved && saved->as_object().at("cgServerPort") == second->port();
  }));

  // A default state toggled on the page reaches the settings file at once.
  auto* projects = page->findChild<QTableView*>("_projectsTableView");
  ASSERT_NE(projects, nullptr);
  ASSERT_TRUE(eventuallyOnMain([&] { return projects->model()->rowCount() > 0; }));
  const QString project = projects->model()->index(0, 0).data().toString();
  projects->model()->setData(projects->model()->index(0, 1), Qt::Checked, Qt::CheckStateRole);
  EXPECT_TRUE(eventuallyOnMain([&] {
    const auto saved = store.load();
    const auto* states =
        saved ? saved->as_object().if_contains("cgProjectsDefaultStates") : nullptr;
    const auto* state = states && states->is_object()
                            ? states->as_object().if_contains(project.toStdString())
                            : nullptr;
    return state && *state == true;
  }));

  bool unloaded = false;
  window->unloadPlugin([&unloaded] { unloaded = true; });
  ASSERT_TRUE(eventuallyOnMain([&] { return unloaded; }));
  ASSERT_TRUE(flushMainThread());
  window.reset();
}

}  // namespace
