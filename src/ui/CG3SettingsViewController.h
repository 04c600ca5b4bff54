#pragma once
// The plug-in's settings page: for the CG server and for a backup CG server, the state of the
// connection (status image, status text, the reason when it is not connected, the server's
// version), the connection settings (host, port, password) and the connection test; whether
// the two servers are in step, with "Bring backup into step"; and the published projects with
// their default states.
//
// The page's layout is the interface description "Settings" (Resources/Settings.ui in the
// bundle), loaded at run time with QUiLoader; this controller finds its controls there by
// object name (_projectsTableView, _connectingIndicator, the two servers' rows as ServerRow
// finds them, and the backup's backupBox, backupStepText, bringIntoStepButton) and tolerates
// missing ones. The status images are the bundle's Resources/<name>.png (wording's names).
//
// It is given what it shows: the main server's SettingsViewModel, the pair's PairViewModel
// (whose backup() is the backup row's), and the DefaultStatesModel; every change reported in a
// burst brings one refresh. The projects table is a PublishedProjectsModel that owns its rows;
// a toggle goes to the default states once. The words it shows come from OperatorWording.
//
// The fields edit the plug-in's settings (which the host reads back with defaultSettings); the
// live connection keeps the server it was started with until the next connection: a
// connection test, the host applying the settings, or a reconnect. The status names the server
// of the live connection. The main server's test stops communication with it when its alert is
// dismissed; the backup's leaves the backup connected (it is there for when the main one
// fails).
//
// Threads: everything runs on the main thread, which in a Qt host is the GUI thread (the host
// installs a main-thread executor that posts to Qt's event loop). The view-models' change
// reports come on any thread; each only marks a refresh due and queues it onto the main thread
// once, never waiting there. The view-models set to none may come from any thread: it only
// ends the subscriptions.
//
// Lifetime: held by a shared_ptr (the plug-in's). Queued refreshes hold it weakly, so a page
// torn down while reports are in flight simply misses them. The page's widget belongs to this
// controller until a host puts it into a window of its own; whichever goes first, the other
// notices (the controller keeps a guarded pointer to it).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <QVariant>

#include "client/ConnectionAttempt.h"
#include "platform/Bundle.h"
#include "ui/DefaultStatesModel.h"
#include "ui/OperatorWording.h"
#include "ui/PairViewModel.h"
#include "ui/PluginOptionsModel.h"
#include "ui/SettingsViewController.h"
#include "ui/SettingsViewModel.h"

class QImage;
class QMessageBox;
class QProgressBar;
class QTableView;
class QWidget;

class CG3SettingsViewController final
    : public SettingsViewController,
      public std::enable_shared_from_this<CG3SettingsViewController> {
 public:
  static constexpr const char* kNibName = "Settings";
  // Table column identifiers.
  static constexpr const char* kProjectNameColumn = "projectName";
  static constexpr const char* kDefaultStateColumn = "defaultState";
  // The status images' names (files <name>.png in the bundle's Resources), by what they show.
  static constexpr const char* kStatusAvailable = wording::kStatusAvailable;
  static constexpr const char* kStatusPartiallyAvailable = wording::kStatusPartiallyAvailable;
  static constexpr const char* kStatusUnavailable = wording::kStatusUnavailable;

  // initWithNibName:bundle:. Main thread. The view is loaded on first use; no delegate, no
  // view-model, no test pending, no rows.
  static std::shared_ptr<CG3SettingsViewController> create(std::string nibName,
                                                           didi::Bundle bundle);
  // What the plug-in module gives the plug-in: a page when a QApplication runs, this is its
  // thread and the SDK's main thread too; otherwise none, after one console line.
  static Factory factory();

  // Clears the delegate and the view-models (ending the subscriptions), then deletes the page's
  // widget if nobody else has.
  ~CG3SettingsViewController() override;
  CG3SettingsViewController(const CG3SettingsViewController&) = delete;
  CG3SettingsViewController& operator=(const CG3SettingsViewController&) = delete;

  // ---- SettingsViewController ----------------------------------------------------------------
  void* view() override;  // a QWidget*
  // The same view-model again does nothing; none shows that there is no CG server client.
  void setViewModel(std::shared_ptr<SettingsViewModel> viewModel) override;
  void setDelegate(std::weak_ptr<CG3SettingsViewController_Delegate> delegate) override;
  void setDefaultStatesModel(std::weak_ptr<DefaultStatesModel> states) override;
  void setOptionsModel(std::weak_ptr<PluginOptionsModel> options) override;
  void cgDidConnect() override;
  void cgDidNotConnect() override;
  void cgDidDisconnect() override;
  void defaultStatesDidChange() override;
  // Shows the pair's backup in the backup row (the row is hidden without a pair), and whether
  // the two servers are in step.
  void setPairViewModel(std::shared_ptr<PairViewModel> pair) override;
  void backupStatusDidChange() override;

  std::shared_ptr<SettingsViewModel> viewModel() const;

  // The page's widget, loaded on first use (loadView); null when the description could not be
  // loaded.
  QWidget* widget();
  bool isViewLoaded() const;
  QTableView* projectsTableView() const;
  QProgressBar* connectingIndicator() const;

  std::shared_ptr<CG3SettingsViewController_Delegate> delegate() const;

  // ---- connection state ----------------------------------------------------------------------
  // The status image's name: available when connected and authenticated, partially available
  // when connected but not authenticated, unavailable otherwise.
  std::string connectionStatusImageName() const;
  QImage connectionStatusImage() const;
  // True from a connection test until its own attempt's result, which shows its alert.
  bool shouldDisplayConnectionStatus() const;

  // ---- actions -------------------------------------------------------------------------------
  // The connection test: commits the edits in progress, then hops to the global queue and back
  // to the main thread, sets the flag and asks the delegate to reconnect. The alert shows the
  // result of that attempt alone, once its password check has answered ("Success": connected
  // and the password accepted; "Failed" with the reason otherwise), and the delegate then stops
  // communication. A newer test supersedes an older one's result; a connection that no test
  // asked for never shows an alert.
  void testButtonPushed();
  // Writes "Hello" to the system log, nothing else.
  void revealProjectInFinder();

  // ---- the projects table's data source ----------------------------------------------------
  int numberOfRowsInTableView() const;
  // "projectName": the row's project name; "defaultState": the stored state (a bool), none when
  // nothing is stored; anything else: none.
  QVariant objectValue(const std::string& column, int row) const;
  // "defaultState": the value's boolean meaning is stored with the row's project name; every
  // other column ignores the edit.
  void setObjectValue(const QVariant& value, const std::string& column, int row);

  // ---- tests ---------------------------------------------------------------------------------
  // Called with the connection result's alert just before it runs modally, on the main thread;
  // a test answers it from there (e.g. by queueing a click on its button).
  using AlertHook = std::function<void(QMessageBox& alert)>;
  void setAlertHook(AlertHook hook);

  struct CreateTag;
  CG3SettingsViewController(const CreateTag&, std::string nibName, didi::Bundle bundle);

 private:
  struct State;
  // Which server a row, a test or an alert is about.
  enum class Server { Main, Backup };
  void loadView();
  void connectControls();
  void commitEdits(Server server);
  // A row's test: commits its edits, hops to the global queue and back, then asks the delegate.
  void startTest(Server server);
  void testEnded(Server server, std::uint64_t test, ConnectionAttemptOutcome outcome);
  void showConnectionResult(ConnectionAttemptOutcome outcome, Server server);
  void bringIntoStepPushed();
  // Any thread: one refresh of the whole page is due (queued once however many are asked).
  void refreshSoon();
  // Main thread.
  void refresh();
  void reloadPublishedProjects();
  void refreshRow(Server server);
  void refreshStep();
  void refreshOptions();
  // The status image of that name, read from the bundle once.
  QImage statusImageNamed(const std::string& name) const;
  std::shared_ptr<SettingsViewModel> viewModelOf(Server server) const;
  // Shows `viewModel` for `server`, ending the subscription to the one it replaces.
  void watch(Server server, std::shared_ptr<SettingsViewModel> viewModel);
  std::shared_ptr<PairViewModel> pairViewModel() const;
  // Watches the pair's backup of now, when it is not the one watched.
  void watchPairsBackup();

  std::unique_ptr<State> state_;
};
