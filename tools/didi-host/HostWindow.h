#pragma once
// The reference host's window (didi-host --gui), over the same core as its console (DidiHost):
//   - the connection status line of the plug-in;
//   - the attribute table, live (AttributesPanel);
//   - a playback simulator for the coming-next countdown (PlaybackPanel);
//   - the plug-in's settings page in a tab of its own, with the host's Apply button
//     (PluginSettingsPanel);
//   - the technical log with its levels, problems standing out (TechnicalLogPanel).
// The window wires the panels to the host: it moves the delegate's reports to them, runs their
// commands on its command thread and refreshes the status line and the playback on a timer.
//
// Threads: the window lives on the GUI thread, which is the SDK's main thread (a
// QtMainThreadExecutor is installed). The plug-in is called from the window's command thread
// (a host thread), never from the GUI thread, which must stay free: the plug-in's rebuilds
// wait for it. The delegate's reports come on any thread and are moved to the GUI thread.
#include <functional>
#include <memory>
#include <string>

#include <QMainWindow>

#include "AttributesPanel.h"
#include "DidiHost.h"

class QStandardItemModel;
class QTabWidget;
class QTableView;
class QTreeWidget;

class HostWindow final : public QMainWindow {
 public:
  HostWindow();
  // Call after unloadPlugin() has finished.
  ~HostWindow() override;
  HostWindow(const HostWindow&) = delete;
  HostWindow& operator=(const HostWindow&) = delete;

  // The delegate's reports for DidiHost::create; safe to call on any thread, also after the
  // window has gone (reports then go nowhere).
  DidiHost::Listener listener();
  // Shows the loaded plug-in: its attribute table and its settings page. GUI thread.
  void attach(std::shared_ptr<DidiHost> host);

  // Runs `command` with the host on the command thread.
  void runCommand(std::function<void(DidiHost&)> command);
  // Writes an attribute's value through the plug-in (on the command thread).
  void setAttributeValue(const std::string& name, const std::string& value);
  // Saves the settings and tears the plug-in down on the command thread, then calls `done` on
  // the GUI thread. The GUI thread must keep running its event loop meanwhile.
  void unloadPlugin(std::function<void()> done);

  QTableView* attributeTable() const;
  QStandardItemModel* attributeModel() const;
  QTabWidget* tabs() const;
  QTreeWidget* logView() const;
  // The row of the attribute in the table, or -1.
  int rowOfAttribute(const std::string& name) const;

  // The attribute table's columns (HostWindow::kCurrent, ...).
  using Column = AttributesPanel::Column;
  using enum AttributesPanel::Column;

 private:
  struct Bridge;
  struct State;
  void reloadAttributes();
  void refreshStatus();

  std::shared_ptr<Bridge> bridge_;
  std::unique_ptr<State> state_;
};
