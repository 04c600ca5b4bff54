#pragma once
// The plug-in's principal class: the host's view of one CG server as a set of named attributes.
// It owns the CG server client (RESTCGController) and is its delegate, keeps the attribute table
// that the host lists, reads and writes, turns host writes into CG server commands, and runs the
// coming-next countdown that puts projects on air inside a window of the host's playback
// position.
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
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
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
#include "platform/RepeatingTimer.h"
#include "platform/TimerScheduler.h"

// Where the coming-next countdown's timer gets its time and runs its ticks. Defaults: the system
// clock and the global queue; tests give a manual clock and an inline executor.
struct ComingNextClock {
  didi::TimerScheduler* scheduler = nullptr;
  didi::RepeatingTimer::Executor executor;
};

class VerantoCG3DidiPlugin : public VerantoDidiPluginProtocol,
                             public RESTCGController_Delegate,
                             public VerantoDidiPluginStatus,
                             public VerantoDidiPluginDefaultStates,
                             public std::enable_shared_from_this<VerantoCG3DidiPlugin> {
 public:
  // Project name -> default state, with the values as the host stored them (booleans, or
  // numbers read by their truth).
  using DefaultStates = boost::json::object;

  using CountdownClock = ComingNextClock;

  // initWithBundle:. Creates the controller (with `factory` for its WebSocket clients; the real
  // client by default) and makes this instance its delegate. Connects nothing, tells the host
  // nothing; the attribute table stays empty until the first rebuild. Never null.
  static std::shared_ptr<VerantoCG3DidiPlugin> create(std::optional<didi::Bundle> bundle,
                                                      OrbelClientWebSocket::Factory factory = {},
                                                      CountdownClock countdownClock = {});
  // Teardown: ends the countdown (taking its projects off air), then lets the controller go.
  ~VerantoCG3DidiPlugin() override;
  VerantoCG3DidiPlugin(const VerantoCG3DidiPlugin&) = delete;
  VerantoCG3DidiPlugin& operator=(const VerantoCG3DidiPlugin&) = delete;

  // Only create() makes instances (the tag is private); public for make_shared.
  struct CreateTag;
  VerantoCG3DidiPlugin(const CreateTag&, std::optional<didi::Bundle> bundle,
                       CountdownClock countdownClock);

  static constexpr const char* kPluginName = "Veranto CG 3";
  static constexpr std::int32_t kDefaultPort = 2001;

  // ---- VerantoDidiPluginProtocol: lifecycle and settings (host threads) -------------------
  std::int32_t startAndSetCurrentValuesToDefaults(bool setValuesToDefaults) override;
  void stop() override;
  void setDelegate(std::weak_ptr<VerantoDidiPluginProtocol_Delegate> delegate) override;
  std::shared_ptr<VerantoDidiPluginProtocol_Delegate> delegate() const override;
  void setDefaultSettings(const boost::json::value& settings) override;
  boost::json::object defaultSettings() override;
  std::string pluginName() override;
  std::optional<std::string> pluginVersionString() override;
  void setCurrentlyPlayingClipInfo(const boost::json::value& info) override;
  void* settingsView() override;
  void didiDidApplySettings(const boost::json::value& settings) override;
  void defaultSettingsHaveChanged() override;

  // ---- VerantoDidiPluginProtocol: attributes (host threads) -------------------------------
  std::vector<std::string> attributeNames() override;
  std::string displayNameOfAttributeWithName(const std::string& name) override;
  std::string typeOfAttributeWithName(const std::string& name) override;
  std::string currentValueOfAttributeWithName(const std::string& name) override;
  std::string defaultValueOfAttributeWithName(const std::string& name) override;
  std::string directionOfAttributeWithName(const std::string& name) override;
  std::optional<std::vector<std::string>> possibleValuesOfAttributeWithName(
      const std::string& name) override;
  std::int32_t setValue(const std::string& value, const std::string& attributeName) override;
  void setCurrentValuesToDefaults() override;

  // ---- VerantoDidiPluginStatus ---------------------------------------------------------------
  std::string connectionStatusString() override;
  bool isConnected() override;
  bool isAuthenticated() override;
  std::string serverVersion() override;

  // ---- communication ---------------------------------------------------------------------------
  void startCommunication();
  void stopCommunication();
  void reconnectToCGServer();
  const std::shared_ptr<RESTCGController>& cgController() const { return cgController_; }

  // ---- default states (VerantoDidiPluginDefaultStates and the controller's delegate) -----------
  std::optional<bool> defaultStateForProjectWithName(const std::string& name) override;
  void setDefaultState(bool state, const std::optional<std::string>& name) override;
  std::shared_ptr<const DefaultStates> projectsDefaultStates() const;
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
  std::vector<std::shared_ptr<CGProject>> availableProjects() override;

  // ---- attribute table -----------------------------------------------------------------------
  // One rebuild: builds the whole table from the controller, installs it with one store, then
  // tells the host on the main thread and waits until it has returned.
  void updateAttributes();
  static std::string attributeNameForProjectWithName(const std::optional<std::string>& name);
  static std::string attributeNameForTextFieldNamed(const std::optional<std::string>& name);
  std::string currentValueForTextField(const std::string& textFieldName);
  std::string currentValueForComingNext() const;
  void stateForProjectWithName(const std::string& projectName, const std::string& value);
  // The whole attribute dictionary of one entry of the installed table (current value included),
  // or none when the table has no such entry.
  std::optional<boost::json::object> attributeDictionaryForName(const std::string& name) const;
  // Tests: runs in every rebuild after it has read the controller and before it installs its
  // table, so that a test can make a report arrive exactly there.
  void setTableInstallHook(std::function<void()> hook) { tableInstallHook_.store(std::move(hook)); }

  // ---- coming-next countdown -----------------------------------------------------------------
  // Host threads. Neither waits for a tick under way: a stop step it decides it sends itself,
  // but what a tick has started finishes on the tick's thread, and a tick whose start step was
  // overtaken by this call takes its projects off air again there.
  void startComingNextTimerWithString(const std::string& command);
  void stopComingNextTimer();
  // Parses a command into {"startTime", "duration", "textFields"}; never fails, logs what it
  // rejects. Possibly empty or partial.
  boost::json::object comingNextDictionaryWithString(const std::string& command);
  // One tick of the countdown (the timer calls it; tests may too).
  void updateComingNext();
  std::shared_ptr<const boost::json::object> comingNextDictionary() const;
  void setComingNextDictionary(std::shared_ptr<const boost::json::object> dictionary);
  bool isComingNextRunning() const { return comingNextRunning_.load(); }
  bool hasComingNextTimer() const;

 private:

  // One entry of the attribute table. Everything but the current value is fixed when the entry
  // is built; the current value can be changed in place (text writes, project states from
  // outside) while readers and a concurrent rebuild look at the same entry.
  struct Attribute {
    boost::json::object fixed;  // every key of the dictionary except "attributeCurrentValue"
    didi::Atomic<std::string> currentValue;
  };
  using AttributeTable = std::unordered_map<std::string, std::shared_ptr<Attribute>>;
  struct InstalledTable {
    std::uint64_t generation = 0;
    std::shared_ptr<const AttributeTable> table;
    // The names in attributeNames order, sorted once when the table is built (a table never
    // gains or loses entries after that).
    std::shared_ptr<const std::vector<std::string>> sortedNames;
  };

  std::shared_ptr<Attribute> attributeNamed(const std::string& name) const;
  std::shared_ptr<Attribute> makeAttribute(const std::string& displayName, const char* type,
                                           std::optional<std::vector<std::string>> possibleValues,
                                           const std::string& defaultValue,
                                           const std::string& currentValue) const;
  std::string fixedString(const std::string& name, const char* key,
                          const std::string& fallback) const;
  void notifyHostAttributesChanged();
  void runPendingDefaultReset();  // main thread
  void projectPlayingChanged(const std::shared_ptr<CGProject>& project);

  // Countdown internals. Every decision is taken under comingNextMutex_ and carried out (log
  // lines, requests) after it is released.
  //
  // The end of a countdown (a stop, or a new command replacing it), as decided under the lock.
  struct ComingNextEnd {
    std::shared_ptr<didi::RepeatingTimer> timer;  // to be cancelled
    bool stopStep = false;                        // it was on air: the stop step's log line
    // Stop requests for these projects go out on the ending thread; none when a tick's start
    // step is still going out, since that tick takes its projects off air itself.
    std::shared_ptr<const boost::json::object> stopRequestsFor;
  };
  ComingNextEnd endComingNextLocked();  // comingNextMutex_ held
  void finishComingNextEnd(ComingNextEnd end);
  // One tick; timerEpoch: the epoch of the timer that fired it (none: whatever is current).
  void tick(std::optional<std::uint64_t> timerEpoch);
  void comingNextStopRequests(const boost::json::object& dictionary);
  // Returns the projects it sent a start request for.
  std::vector<std::shared_ptr<CGProject>> comingNextStartRequests(
      const boost::json::object& dictionary);
  void comingNextUndoStart(const boost::json::object& dictionary,
                           const std::vector<std::shared_ptr<CGProject>>& started);
  // A step's requests are through: it no longer holds back starts.
  void comingNextStepDone(bool startStep);

  didi::Atomic<std::weak_ptr<VerantoDidiPluginProtocol_Delegate>> delegate_;
  didi::Atomic<InstalledTable> attributes_;
  std::atomic<std::uint64_t> nextRebuildGeneration_{0};
  // Orders the install of a rebuilt table against in-place updates of project states, and
  // counts those updates. Held only for short work that neither waits nor calls out.
  std::mutex tableInstallMutex_;
  std::uint64_t inPlaceUpdates_ = 0;  // tableInstallMutex_
  didi::Atomic<std::function<void()>> tableInstallHook_;
  std::atomic<bool> _setValuesToDefaults{false};
  // A reset of default states that a connection asked for before its project list was loaded.
  std::atomic<bool> pendingDefaultReset_{false};
  const std::optional<didi::Bundle> _bundle;
  const std::string _pluginName{kPluginName};
  std::shared_ptr<RESTCGController> cgController_;
  didi::Observation projectListReloadedObservation_;
  didi::Atomic<std::shared_ptr<const DefaultStates>> projectsDefaultStates_;

  // Coming-next countdown. comingNextMutex_ guards only the countdown's state and is held for a
  // few instructions at a time, never across a request to the CG server or a call into the
  // host: host threads (writes to "CG3ComingNext", stop, the destructor) take it too, and a
  // host may answer a log line or the playback status by waiting for a thread that is writing
  // "CG3ComingNext" just then.
  const CountdownClock countdownClock_;
  mutable std::mutex comingNextMutex_;
  std::shared_ptr<didi::RepeatingTimer> comingNextTimer_;  // comingNextMutex_
  // Moves on whenever a countdown is ended or armed: a tick, or a start step under way, of an
  // older epoch belongs to a command that is no longer the latest.
  std::uint64_t comingNextEpoch_ = 0;  // comingNextMutex_
  // Start and stop steps decided but whose requests are still going out. No start is decided
  // while any is, so the requests of an older command never race a newer one's on the wire.
  int comingNextStepsGoingOut_ = 0;  // comingNextMutex_
  // A tick's start step is going out (at most one: see above).
  bool comingNextStartGoingOut_ = false;  // comingNextMutex_
  // Written under comingNextMutex_; also read without it (the dispatch of an empty write).
  std::atomic<bool> comingNextRunning_{false};
  didi::Atomic<std::shared_ptr<const boost::json::object>> comingNextDictionary_;
  didi::Atomic<std::string> comingNextCurrentValue_;
};
