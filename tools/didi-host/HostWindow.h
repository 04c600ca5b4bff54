#pragma once
// The reference host's window (didi-host --gui), over the same core as its console (DidiHost):
//   - the connection status line of the plug-in;
//   - the attribute table, live: name, type, current and default value; a project attribute
//     switches On/Off, a text attribute takes a text, the coming-next attribute a command;
//   - a playback simulator for the coming-next countdown: clip length, play/pause, a position
//     slider, position and remaining time;
//   - the plug-in's settings page in a tab of its own, with the host's Apply button;
//   - the technical log with its levels, problems standing out.
//
// Threads: the window lives on the GUI thread, which is the SDK's main thread (a
// QtMainThreadExecutor is installed). The plug-in is called from the window's command thread
// (a host thread), never from the GUI thread, which must stay free: the plug-in's rebuilds
// wait for it. The delegate's reports come on any thread and are moved to the GUI thread.
#include <functional>
#include <memory>
#include <string>

#include <QMainWindow>

#include "DidiHost.h"

class QLabel;
class QStandardItemModel;
class QTabWidget;
class QTableView;
class QTreeWidget;

namespace didi {
class SerialQueue;
}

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

  enum Column { kName = 0, kType, kCurrent, kDefault, kColumnCount };

 private:
  struct Bridge;
  struct State;
  void buildAttributesTab();
  void buildPlaybackTab();
  void buildSettingsTab();
  void buildLogPanel();
  void reloadAttributes();
  void updateAttribute(const std::string& name, const std::string& value);
  void appendLog(const std::string& line, int level, bool notify);
  void refreshStatus();
  void refreshPlayback();

  std::shared_ptr<Bridge> bridge_;
  std::unique_ptr<State> state_;
};
