// The reference host's window over the real plug-in bundle, against the CG server emulator on
// 127.0.0.1, on Qt's offscreen platform.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <QComboBox>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTreeWidget>

#include <boost/json/object.hpp>

#include "DidiHost.h"
#include "HostWindow.h"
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

}  // namespace
