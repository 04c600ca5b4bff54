#pragma once
// The plug-in's principal class: the host's view of one CG server as a set of named attributes.
// A facade: it speaks the host's plug-in protocol and wires the parts together. It owns the CG
// server client (RESTCGController) and is its delegate, applies and reports the host's settings
// (PluginSettings), keeps the default states, and hands the attributes (PluginAttributes: the
// table, its names and the dispatch of host writes) and the coming-next countdown
// (ComingNextCountdown) what they need. The CG servers are one part (ServerPair): the main one,
// and a backup while the settings name one; each command goes to each server that needs it, and
// the table follows whichever is up, the main one first.
//
// Threads: the plug-in protocol is called on host threads; the connection reports come on the
// main thread; cgProjectsDidChange on the thread that changed the controller's project list;
// the countdown ticks on the global queue. Every rebuild of the attribute table waits for the
// main thread (inline when already there) to tell the host, so no rebuild may be asked for from
// work the main thread is waiting for.
//
// Lifetime: the controller and the countdown's timer reach the plug-in only through weak
// references, so work they still run after the host dropped the plug-in finds nothing and does
// nothing; the destructor ends the countdown.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "client/RESTCGController.h"
#include "client/RESTCGController_Delegate.h"
#include "host/OrbelClientWebSocket.h"
#include "host/VerantoDidiPluginDefaultStates.h"
#include "host/VerantoDidiPluginProtocol.h"
#include "platform/Atomic.h"
#include "platform/Bundle.h"
#include "platform/Observable.h"
#include "plugin/ComingNextCountdown.h"
#include "plugin/ComingNextCountdown_Delegate.h"
#include "plugin/PluginAttributes.h"
#include "plugin/PluginAttributes_Delegate.h"
#include "plugin/PluginSettings.h"
#include "plugin/ServerPair.h"
#include "plugin/ServerPairViewModel.h"
#include "ui/CG3SettingsViewController_Delegate.h"
#include "ui/DefaultStatesModel.h"
#include "ui/PairViewModel.h"
#include "ui/PluginOptionsModel.h"
#include "ui/SettingsViewController.h"

class VerantoCG3DidiPlugin : public VerantoDidiPluginProtocol,
                             public RESTCGController_Delegate,
                             public VerantoDidiPluginStatus,
                             public VerantoDidiPluginDefaultStates,
                             public ComingNextCountdown_Delegate,
                             public PluginAttributes_Delegate,
                             public ServerPair_Owner,
                             public VerantoDidiPluginBackupStatus,
                             public CG3SettingsViewController_Delegate,
                             public DefaultStatesModel,
                             public BackupSettingsOwner,
                             public PluginOptionsModel,
                             public std::enable_shared_from_this<VerantoCG3DidiPlugin> {
 public:
  using DefaultStates = PluginSettings::DefaultStates;

  // What the plug-in is made with; each one left empty is the real one.
  struct Dependencies {
    OrbelClientWebSocket::Factory webSockets{};        // the controller's WebSocket clients
    std::shared_ptr<didi::net::HttpTransport> http{};  // the HTTP client of its requests
    ComingNextClock countdownClock{};                  // the countdown's time and ticks
    didi::TimerScheduler* pairTimers = nullptr;        // the pair's comparison (none: system)
    // Makes the settings page on the first settingsView() (the module gives the Qt page's);
    // without one the plug-in offers no settings view.
    SettingsViewController::Factory settingsView{};
  };

  // initWithBundle:. Creates the controller and makes this instance its delegate. Connects
  // nothing, tells the host nothing; the attribute table stays empty until the first rebuild.
  // Never null.
  static std::shared_ptr<VerantoCG3DidiPlugin> create(std::optional<didi::Bundle> bundle,
                                                      Dependencies dependencies);
  static std::shared_ptr<VerantoCG3DidiPlugin> create(std::optional<didi::Bundle> bundle);
  // Teardown: ends the countdown (its projects go off air before the controller's teardown
  // closes the connection), then lets the controller go.
  ~VerantoCG3DidiPlugin() override;
  VerantoCG3DidiPlugin(const VerantoCG3DidiPlugin&) = delete;
  VerantoCG3DidiPlugin& operator=(const VerantoCG3DidiPlugin&) = delete;

  // Only create() makes instances (the tag is private); public for make_shared.
  struct CreateTag;
  VerantoCG3DidiPlugin(const CreateTag&, std::optional<didi::Bundle> bundle);

  static constexpr const char* kPluginName = "Veranto CG 3";
  static constexpr std::int32_t kDefaultPort = PluginSettings::kDefaultPort;

  // ---- VerantoDidiPluginProtocol: lifecycle and settings (host threads) -------------------
  std::int32_t startAndSetCurrentValuesToDefaults(bool setValuesToDefaults) override;
  // Ends the countdown, whose stop requests reach the server before the connection closes,
  // and stops communication; returns at once.
  void stop() override;
  void setDelegate(std::weak_ptr<VerantoDidiPluginProtocol_Delegate> delegate) override;
  std::shared_ptr<VerantoDidiPluginProtocol_Delegate> delegate() const override;
  void setDefaultSettings(const boost::json::value& settings) override;
  boost::json::object defaultSettings() override;
  std::string pluginName() override { return pluginName_; }
  std::optional<std::string> pluginVersionString() override;
  void setCurrentlyPlayingClipInfo(const boost::json::value& info) override;
  // Main thread. The page's view, made on the first call and the same one afterwards; null
  // (with one console line) when this process cannot show one.
  void* settingsView() override;
  // The page settingsView() made, or none yet. It hears each connection report after the
  // plug-in has handled it.
  std::shared_ptr<SettingsViewController> settingsViewController() const;
  void didiDidApplySettings(const boost::json::value& settings) override;
  void defaultSettingsHaveChanged() override;

  // ---- VerantoDidiPluginProtocol: attributes (host threads) -------------------------------
  // Read from the installed table.
  std::vector<std::string> attributeNames() override { return table().names(); }
  std::string displayNameOfAttributeWithName(const std::string& name) override {
    return table().displayName(name);
  }
  std::string typeOfAttributeWithName(const std::string& name) override {
    return table().type(name);
  }
  std::string currentValueOfAttributeWithName(const std::string& name) override {
    return table().currentValue(name);
  }
  std::string defaultValueOfAttributeWithName(const std::string& name) override {
    return table().defaultValue(name);
  }
  std::string directionOfAttributeWithName(const std::string& name) override {
    return table().direction(name);
  }
  std::optional<std::vector<std::string>> possibleValuesOfAttributeWithName(
      const std::string& name) override {
    return table().possibleValues(name);
  }
  std::int32_t setValue(const std::string& value, const std::string& attributeName) override;
  void setCurrentValuesToDefaults() override;

  // ---- VerantoDidiPluginStatus ---------------------------------------------------------------
  // The main server's.
  std::string connectionStatusString() override { return cgController()->connectionStatusString(); }
  bool isConnected() override { return cgController()->isConnected(); }
  bool isAuthenticated() override { return cgController()->isAuthenticated(); }
  std::string serverVersion() override { return cgController()->serverVersion(); }

  // ---- communication ---------------------------------------------------------------------------
  // `onOutcome`, when given, hears how the connection attempt of this start ends.
  void startCommunication(ConnectionAttemptHandler onOutcome = {});
  // The page's: after a connection test, communication with the main server stops; a backup
  // carries on, there for when the main server fails.
  void stopCommunication() override;
  // The page's connection test: the main server alone; a backup stays connected.
  void reconnectToCGServer(ConnectionAttemptHandler onOutcome = {}) override;
  // The backup alone (the page's Test Backup); no backup: NoAddress at once.
  void reconnectToBackupServer(ConnectionAttemptHandler onOutcome) override;
  const std::shared_ptr<RESTCGController>& cgController() const { return pair_->mainController(); }
  // The backup server's controller, while the settings name one.
  std::shared_ptr<RESTCGController> backupController() const { return pair_->backupController(); }

  // ---- VerantoDidiPluginBackupStatus -----------------------------------------------------------
  static constexpr const char* kFollowsBackupLine = pairdecisions::kFollowsBackupLine;
  static constexpr const char* kFollowsMainLine = pairdecisions::kFollowsMainLine;
  // Read from the pair's view-model, as the page reads it.
  bool hasBackupServer() override { return pair_->hasBackup(); }
  std::string backupConnectionStatusString() override;
  bool isBackupConnected() override;
  bool attributesFollowBackup() override { return pairView_->tableFollowsBackup(); }
  std::vector<std::string> backupDifferences() override { return pairView_->step().differences; }
  std::size_t bringBackupIntoStep() override { return pairView_->bringBackupIntoStep(); }
  const std::shared_ptr<PairViewModel>& pairViewModel() const { return pairView_; }

  // ---- the parts -------------------------------------------------------------------------------
  PluginAttributes& attributes() { return *attributes_; }
  ComingNextCountdown& comingNextCountdown() { return *comingNextCountdown_; }

  // ---- default states (VerantoDidiPluginDefaultStates and the controller's delegate) -----------
  std::optional<bool> defaultStateForProjectWithName(const std::string& name) override;
  void setDefaultState(bool state, const std::optional<std::string>& name) override;
  std::shared_ptr<const DefaultStates> projectsDefaultStates() const override;
  void setProjectsDefaultStates(DefaultStates states);

  // ---- RESTCGController_Delegate ---------------------------------------------------------------
  bool shouldTrackUpdatesByProject() override;
  void cgDidConnect() override;     // main thread
  void cgDidDisconnect() override;  // main thread
  void cgDidNotConnect() override;  // main thread
  void cgProjectsDidChange() override;
  void writeStringToTechnicalLog(const std::string& line, bool isProblem, std::int32_t logLevel,
                                 bool notifyUser) override;
  void cgProjectDidStart(const std::shared_ptr<CGProject>& project) override;
  void cgProjectDidStop(const std::shared_ptr<CGProject>& project) override;
  void cgTextFieldsDidChangeForProjectWithName(const std::string& name) override;
  void cgTextOfFieldDidChange(const std::shared_ptr<CGProject>& project,
                              const std::string& fieldName) override;
  std::vector<std::shared_ptr<CGProject>> availableProjects() override;

  // ---- attribute table -----------------------------------------------------------------------
  // One rebuild of the table, then the host is told on the main thread (waiting for it).
  void updateAttributes() { attributes_->updateAttributes(); }
  std::string currentValueForTextField(const std::string& textFieldName) {
    return attributes_->currentValueForTextField(textFieldName);
  }
  std::string currentValueForComingNext() const { return attributes_->currentValueForComingNext(); }
  void stateForProjectWithName(const std::string& projectName, const std::string& value) {
    attributes_->stateForProjectWithName(projectName, value);
  }
  // The whole attribute dictionary of one entry of the installed table (current value included),
  // or none when the table has no such entry.
  std::optional<boost::json::object> attributeDictionaryForName(const std::string& name) const {
    return table().attributeDictionary(name);
  }

  // ---- ComingNextCountdown_Delegate and PluginAttributes_Delegate -----------------------------
  std::shared_ptr<VerantoDidiPluginProtocol_Delegate> hostDelegate() const override {
    return delegate();
  }
  // The main server's controller, or the backup's while the table follows the backup.
  std::shared_ptr<RESTCGController> tableController() const override {
    return pair_->tableController();
  }
  std::shared_ptr<ServerPair> servers() const override { return pair_; }

  // ---- ServerPair_Owner
  // ---------------------------------------------------------------------------
  void tableSourceDidChange() override;  // main thread
  void textWritten(const std::shared_ptr<CGProject>& project,
                   const std::string& fieldName) override;
  void backupConnectionDidChange() override;  // main thread
  void backupProjectsDidChange() override;
  void backupProjectStateDidChange(const std::shared_ptr<CGProject>& project) override;
  void backupTextOfFieldDidChange(const std::shared_ptr<CGProject>& project,
                                  const std::string& fieldName) override;
  void pairStepDidChange() override;

  // ---- PluginOptionsModel: the page's check boxes -----------------------------------------------
  bool restoresAfterRestart() override { return pair_->restoresAfterRestart(); }
  void setRestoresAfterRestart(bool restore) override { pair_->setRestoreAfterRestart(restore); }

  // ---- BackupSettingsOwner: the page's backup row ----------------------------------------------
  SettingsViewModel::Settings backupSettings() const override;
  void setBackupSettings(const SettingsViewModel::Settings& settings) override;

 private:
  const AttributeTable& table() const { return attributes_->table(); }
  // Names, renames or lets go of the backup server as the settings say.
  void applyBackupSettings(const PluginSettings& settings);

  didi::Atomic<std::weak_ptr<VerantoDidiPluginProtocol_Delegate>> delegate_;
  const std::optional<didi::Bundle> bundle_;
  const std::string pluginName_{kPluginName};
  // The CG servers: the main one's controller (whose delegate this is) and the backup's.
  std::shared_ptr<ServerPair> pair_;
  // What the page and the hosts' status read of the pair.
  std::shared_ptr<PairViewModel> pairView_;
  // The backup's settings as the host gave them (the dictionary carries them with an address).
  didi::Atomic<PluginSettings> backupSettings_;
  didi::Atomic<std::shared_ptr<const DefaultStates>> projectsDefaultStates_;
  // Made with the controller by create(); the plug-in's own for its whole life. The attributes
  // hold references to the countdown, so they go first.
  std::unique_ptr<ComingNextCountdown> comingNextCountdown_;
  std::unique_ptr<PluginAttributes> attributes_;
  SettingsViewController::Factory settingsViewFactory_;
  // Made by the first settingsView() on the main thread; read there by the connection reports,
  // cleared by the teardown on whatever thread drops the plug-in.
  didi::Atomic<std::shared_ptr<SettingsViewController>> settingsViewController_;
};
