#pragma once
// The settings page's state and the helpers its source files share (CG3SettingsViewController.cpp:
// the view, what it shows and its refreshes; CG3SettingsViewController+Actions.cpp: tests,
// alerts and the projects table's data source). Private to those files.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <QApplication>
#include <QImage>
#include <QPointer>
#include <QThread>

#include "platform/Bundle.h"
#include "ui/CG3SettingsViewController.h"
#include "ui/PublishedProjectsModel.h"
#include "ui/ServerRow.h"

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTableView;
class QWidget;

namespace settingspage {

inline QString qs(const std::string& text) {
  return QString::fromStdString(text);
}

// The status images, in the order the page keeps them.
constexpr std::array<const char*, 3> kStatusImageNames{
    wording::kStatusAvailable, wording::kStatusPartiallyAvailable, wording::kStatusUnavailable};

// The application's GUI thread is the calling one: widgets may be made and touched here.
inline bool onGuiThread() {
  const auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  return app != nullptr && QThread::currentThread() == app->thread();
}

// The rows, tests and view-models of the two servers are kept in arrays, the main server's first.
constexpr std::size_t index(bool backup) {
  return backup ? 1 : 0;
}

}  // namespace settingspage

struct CG3SettingsViewController::CreateTag {};

struct CG3SettingsViewController::State {
  State(std::string nib, didi::Bundle b) : nibName(std::move(nib)), bundle(std::move(b)) {}

  const std::string nibName;
  const didi::Bundle bundle;

  // Main thread, apart from the view-models and their subscriptions, which the plug-in's
  // teardown may clear from any thread.
  std::weak_ptr<CG3SettingsViewController_Delegate> delegate;
  std::weak_ptr<DefaultStatesModel> defaultStates;
  std::weak_ptr<PluginOptionsModel> options;
  // What the page shows of each server (by Server): the main one's, and the backup's row.
  struct Watched {
    std::shared_ptr<SettingsViewModel> viewModel;
    SettingsViewModel::Subscription subscription;
  };
  mutable std::mutex viewModelMutex;
  std::array<Watched, 2> watched;       // viewModelMutex
  std::shared_ptr<PairViewModel> pair;  // viewModelMutex
  // A refresh is queued on the main thread and has not run yet.
  std::atomic<bool> refreshQueued{false};

  // Each server's connection test (by Server): the latest one, whose result is the one shown,
  // and whether it still waits for that result.
  struct Test {
    std::uint64_t latest = 0;
    bool awaitingResult = false;
  };
  std::array<Test, 2> tests;
  // The main server's latest test has ended and communication was stopped, as after every
  // test; until communication is started again the page says so.
  bool stoppedAfterTest = false;
  // Commands "Bring backup into step" sent, shown until the next comparison.
  std::optional<std::size_t> stepCommandsSent;

  bool viewLoadAttempted = false;
  QPointer<QWidget> view;
  QPointer<QTableView> projectsTableView;
  QPointer<QProgressBar> connectingIndicator;
  std::array<std::unique_ptr<ServerRow>, 2> rows;  // by Server, once the view is loaded
  QPointer<QWidget> backupBox;
  // While no backup is set the backup box offers addBackupButton alone; pushing it shows the
  // backup's row (its panels) to fill in, until a backup is set or the page is reloaded.
  QPointer<QPushButton> addBackupButton;
  QPointer<QWidget> backupStatusPanel;
  QPointer<QWidget> backupSettingsPanel;
  bool addingBackup = false;
  QPointer<QLabel> backupStepText;
  QPointer<QPushButton> bringIntoStepButton;
  QPointer<PublishedProjectsModel> model;
  QPointer<QCheckBox> restoreCheckBox;

  // The status images, read from the bundle once (in kStatusImageNames' order).
  mutable bool imagesLoaded = false;
  mutable std::array<QImage, settingspage::kStatusImageNames.size()> images;

  AlertHook alertHook;
};
