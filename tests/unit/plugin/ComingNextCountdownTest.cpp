// The coming-next countdown: tick decisions against a scripted playback status, the requests
// of the start and stop steps, and the timer's life (manual clock, ticks inline).
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <future>
#include <limits>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "PluginTestSupport.h"
#include "plugin/ComingNextCommand.h"
#include "plugin/ComingNextCountdown.h"

namespace json = boost::json;
using namespace std::chrono_literals;
using plugintest::PluginUnderTest;
using plugintest::project;

namespace {

const std::string kStarting = "CG3Plugin: starting the coming next project";
const std::string kStopping = "CG3Plugin: stopping the coming next project";
constexpr double kNoStatus = std::numeric_limits<double>::quiet_NaN();

struct Step {
  double position;  // kNoStatus: the host answers no status dictionary
  double remaining;
  const char* expect;  // "start", "stop" or "-"
};

struct DecisionCase {
  const char* name;
  const char* command;
  std::vector<Step> steps;
};

// gtest shows a failing row by its name rather than as bytes.
void PrintTo(const DecisionCase& c, std::ostream* os) {
  *os << c.name;
}

const DecisionCase kDecisionCases[] = {
    {"NegativeStartCountsBackFromClipEnd",
     "#-30#10#Next Title Coming up: the news#Next Time 8 pm#",
     {{89, 31, "-"}, {90, 30, "start"}, {99.5, 20.5, "-"}, {100, 20, "stop"}, {101, 19, "-"}}},
    {"WindowStartBelongsToItEndDoesNot",
     "#10#5#Next Title x#",
     {{9.99, 100, "-"}, {10, 100, "start"}, {14.99, 100, "-"}, {15, 100, "stop"}, {15, 100, "-"}}},
    {"SeekBackBeforeWindowStops",
     "#10#5#Next Title x#",
     {{12, 100, "start"}, {5, 100, "stop"}, {5, 100, "-"}}},
    {"JumpOverWindowNeverStarts", "#10#5#Next Title x#", {{9, 100, "-"}, {16, 100, "-"}}},
    {"PositionZeroStopsAndHoldsBackRestartWithoutFlapping",
     "#0#10#Next Title x#",
     {{0, 100, "-"},
      {1, 99, "start"},
      {0, 100, "stop"},
      {0, 100, "-"},
      {0, 100, "-"},
      {2, 98, "start"}}},
    {"RemainingZeroPastClipEndStopsWithoutFlapping",
     "#-5#10#Next Title x#",
     {{95, 5, "start"}, {100, 0, "stop"}, {100, 0, "-"}, {100, 0, "-"}}},
    {"MissingStatusCountsAsNothingPlaying",
     "#0#10#Next Title x#",
     {{1, 99, "start"}, {kNoStatus, 0, "stop"}, {kNoStatus, 0, "-"}}},
    {"NegativeDurationNeverGoesOnAir",
     "#10#-5#Next Title x#",
     {{10, 100, "-"}, {7, 100, "-"}, {12, 100, "-"}, {5.5, 100, "-"}}},
    {"MinusZeroStartCountsAsZeroNotFromClipEnd", "#-0#10#Next Title x#", {{5, 95, "start"}}},
    {"NoFieldsGoesOnAndOffAir", "#0#10#", {{1, 99, "start"}, {10, 90, "stop"}}},
    {"InvalidDurationNeverGoesOnAir", "#0#abc#", {{0.5, 99, "-"}, {5, 95, "-"}}},
    {"ShortCommandNeverGoesOnAir", "#1#2#", {{1, 99, "-"}, {1.5, 99, "-"}}},
};

class ComingNextDecisions : public ::testing::TestWithParam<DecisionCase> {};

}  // namespace

TEST_P(ComingNextDecisions, EachTickTakesTheExpectedTransition) {
  const auto& c = GetParam();
  PluginUnderTest t;
  t.insert({project("Next", "Stopped")});
  t.plugin->comingNextCountdown().startComingNextTimerWithString(c.command);
  for (std::size_t i = 0; i < c.steps.size(); ++i) {
    const auto& step = c.steps[i];
    if (std::isnan(step.position)) {
      t.host->setPlaybackStatus(std::nullopt);
    } else {
      t.host->setPlayback(step.position, step.remaining);
    }
    const int startsBefore = t.host->countLogs(kStarting);
    const int stopsBefore = t.host->countLogs(kStopping);
    t.plugin->comingNextCountdown().updateComingNext();
    const int starts = t.host->countLogs(kStarting) - startsBefore;
    const int stops = t.host->countLogs(kStopping) - stopsBefore;
    const std::string got = starts == 1 && stops == 0   ? "start"
                            : stops == 1 && starts == 0 ? "stop"
                            : starts == 0 && stops == 0 ? "-"
                                                        : "several";
    EXPECT_EQ(got, step.expect) << "step " << i << " P=" << step.position
                                << " R=" << step.remaining;
  }
}

INSTANTIATE_TEST_SUITE_P(Plugin, ComingNextDecisions, ::testing::ValuesIn(kDecisionCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The same cases on the decision alone: the window as the parser reads it from the command, and
// on air as the earlier decisions of the case left it.
namespace {

class ComingNextStepDecisions : public ::testing::TestWithParam<DecisionCase> {};

// As the countdown reads the dictionary: a missing number is 0.
double numberIn(const json::object& dictionary, const char* key) {
  const auto* value = dictionary.if_contains(key);
  return value ? value->to_number<double>() : 0;
}

}  // namespace

TEST_P(ComingNextStepDecisions, EachStepDecidesTheExpectedTransition) {
  using Step = ComingNextCountdown::ComingNextStep;
  const auto& c = GetParam();
  const ComingNextCommand command(c.command);
  const double start = numberIn(command.dictionary(), "startTime");
  const double duration = numberIn(command.dictionary(), "duration");
  bool running = false;
  for (std::size_t i = 0; i < c.steps.size(); ++i) {
    const auto& step = c.steps[i];
    const bool noStatus = std::isnan(step.position);  // reads as P = R = 0
    const Step decided = ComingNextCountdown::comingNextStepFor(
        noStatus ? 0 : step.position, noStatus ? 0 : step.remaining, start, duration, running);
    const std::string got = decided == Step::Start ? "start" : decided == Step::Stop ? "stop" : "-";
    EXPECT_EQ(got, step.expect) << "step " << i << " P=" << step.position
                                << " R=" << step.remaining;
    if (decided != Step::None) running = decided == Step::Start;
  }
}

INSTANTIATE_TEST_SUITE_P(Countdown, ComingNextStepDecisions, ::testing::ValuesIn(kDecisionCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- requests of the start and stop steps ----------------------------------------------------

TEST(ComingNextRequests, TwoFieldsOfOneProjectSendBothTextsThenOneStartAndUpToTwoStops) {
  PluginUnderTest t;
  auto next = project("Next", "Stopped");
  t.insert({next});
  t.plugin->comingNextCountdown().startComingNextTimerWithString(
      "#0#10#Next Title Coming up#Next Time 8 pm#");
  t.host->setPlayback(1, 99);
  t.plugin->comingNextCountdown().updateComingNext();
  EXPECT_EQ(t.host->countLogs("Failed to setValue:Coming up to textField:Title in project:Next"),
            1);
  EXPECT_EQ(t.host->countLogs("Failed to setValue:8 pm to textField:Time in project:Next"), 1);
  EXPECT_EQ(t.host->countLogs("Failed to start project 'Next'"), 1);
  // The texts go before the start.
  const auto texts = t.host->logTexts();
  const auto startAt = std::find_if(texts.begin(), texts.end(), [](const std::string& s) {
    return s.find("Failed to start project") != std::string::npos;
  });
  const auto lastText = std::find_if(texts.rbegin(), texts.rend(), [](const std::string& s) {
    return s.find("Failed to setValue") != std::string::npos;
  });
  EXPECT_LT(std::distance(texts.begin(), lastText.base()),
            std::distance(texts.begin(), startAt) + 1);

  next->setStatusString(std::string("Playing"));  // as the server would report it
  t.host->setPlayback(10, 90);
  t.plugin->comingNextCountdown().updateComingNext();
  EXPECT_EQ(t.host->countLogs("Failed to stop project 'Next'"), 2);  // one per field, not merged
}

TEST(ComingNextRequests, PlayingProjectGetsItsTextsButNoStart) {
  PluginUnderTest t;
  t.insert({project("Next", "Playing")});
  t.plugin->comingNextCountdown().startComingNextTimerWithString("#0#10#Next Title a#");
  t.host->setPlayback(1, 99);
  t.plugin->comingNextCountdown().updateComingNext();
  EXPECT_EQ(t.host->countLogs("Failed to setValue:a to textField:Title in project:Next"), 1);
  EXPECT_EQ(t.host->countLogs("Failed to start project"), 0);
}

TEST(ComingNextRequests, UnknownProjectStillGetsItsTextButNoStartOrStop) {
  PluginUnderTest t;
  t.plugin->comingNextCountdown().startComingNextTimerWithString("#0#10#Ghost Title a#");
  t.host->setPlayback(1, 99);
  t.plugin->comingNextCountdown().updateComingNext();
  EXPECT_EQ(t.host->countLogs("Failed to setValue:a to textField:Title in project:Ghost"), 1);
  EXPECT_EQ(t.host->countLogs("Failed to start project"), 0);
  t.host->setPlayback(20, 80);
  t.plugin->comingNextCountdown().updateComingNext();
  EXPECT_EQ(t.host->countLogs(kStopping), 1);
  EXPECT_EQ(t.host->countLogs("Failed to stop project"), 0);
}

TEST(ComingNextRequests, StoppedProjectGetsNoStopRequest) {
  PluginUnderTest t;
  t.insert({project("Next", "Stopped")});
  t.plugin->comingNextCountdown().startComingNextTimerWithString("#0#10#Next Title a#");
  t.host->setPlayback(1, 99);
  t.plugin->comingNextCountdown().updateComingNext();
  t.host->setPlayback(20, 80);
  t.plugin->comingNextCountdown().updateComingNext();
  EXPECT_EQ(t.host->countLogs(kStopping), 1);
  EXPECT_EQ(t.host->countLogs("Failed to stop project"), 0);
}

TEST(ComingNextRequests, IntegerPlaybackNumbersAreReadLikeDoubles) {
  PluginUnderTest t;
  t.plugin->comingNextCountdown().startComingNextTimerWithString("#-30#10#");
  t.host->setPlaybackStatus(json::object{{"position", 90}, {"remaining", 30}});
  t.plugin->comingNextCountdown().updateComingNext();
  EXPECT_EQ(t.host->countLogs(kStarting), 1);
}

// ---- the timer ------------------------------------------------------------------------------

TEST(ComingNextTimer, FirstTickAfterOneSecondThenFiveTicksASecond) {
  PluginUnderTest t;
  t.host->setPlayback(5, 95);
  t.plugin->setValue("#0#10#", "CG3ComingNext");
  t.clock.advance(999ms);
  EXPECT_EQ(t.host->statusReads(), 0);
  t.clock.advance(1ms);
  EXPECT_EQ(t.host->statusReads(), 1);
  EXPECT_EQ(t.host->countLogs(kStarting), 1);
  t.clock.advance(1000ms);
  EXPECT_EQ(t.host->statusReads(), 6);
  EXPECT_EQ(t.host->countLogs(kStarting), 1);  // requests only on transitions
}

TEST(ComingNextTimer, StopWhileOnAirTakesProjectsOffOnceAndEndsTheTicks) {
  PluginUnderTest t;
  auto next = project("Next", "Playing");
  t.insert({next});
  t.host->setPlayback(5, 95);
  t.plugin->setValue("#0#10#Next Title a#", "CG3ComingNext");
  t.clock.advance(1s);
  ASSERT_TRUE(t.plugin->comingNextCountdown().isComingNextRunning());
  t.plugin->comingNextCountdown().stopComingNextTimer();
  EXPECT_EQ(t.host->countLogs(kStopping), 1);
  EXPECT_EQ(t.host->countLogs("Failed to stop project 'Next'"), 1);
  EXPECT_FALSE(t.plugin->comingNextCountdown().isComingNextRunning());
  EXPECT_FALSE(t.plugin->comingNextCountdown().hasComingNextTimer());
  EXPECT_NE(t.plugin->comingNextCountdown().comingNextDictionary(), nullptr);  // kept
  const int reads = t.host->statusReads();
  t.clock.advance(5s);
  EXPECT_EQ(t.host->statusReads(), reads);
  t.plugin->comingNextCountdown().stopComingNextTimer();  // a second stop does nothing
  EXPECT_EQ(t.host->countLogs(kStopping), 1);
}

TEST(ComingNextTimer, EmptyWriteWhileOnAirStopsWithoutTheSetLine) {
  PluginUnderTest t;
  t.host->setPlayback(5, 95);
  t.plugin->setValue("#0#10#", "CG3ComingNext");
  t.clock.advance(1s);
  ASSERT_TRUE(t.plugin->comingNextCountdown().isComingNextRunning());
  t.host->clear();
  t.plugin->setValue("", "CG3ComingNext");
  EXPECT_EQ(t.host->logTexts(), std::vector<std::string>{kStopping});
  EXPECT_FALSE(t.plugin->comingNextCountdown().hasComingNextTimer());
  EXPECT_EQ(t.plugin->currentValueForComingNext(), "");
}

TEST(ComingNextTimer, EmptyWriteWhileArmedRestartsWithTheEmptyCommand) {
  PluginUnderTest t;
  t.plugin->setValue("#0#10#", "CG3ComingNext");
  t.host->clear();
  t.plugin->setValue("", "CG3ComingNext");
  EXPECT_EQ(t.host->logTexts(), std::vector<std::string>{"CG3Plugin: set ComingNext value to: ''"});
  EXPECT_TRUE(t.plugin->comingNextCountdown().hasComingNextTimer());
  EXPECT_TRUE(t.plugin->comingNextCountdown().comingNextDictionary()->empty());
}

TEST(ComingNextTimer, NewCommandWhileOnAirStopsAtOnceAndWaitsASecondForTheNewWindow) {
  PluginUnderTest t;
  t.host->setPlayback(5, 95);
  t.plugin->setValue("#0#10#", "CG3ComingNext");
  t.clock.advance(1s);
  ASSERT_EQ(t.host->countLogs(kStarting), 1);
  t.plugin->setValue("#0#20#", "CG3ComingNext");
  EXPECT_EQ(t.host->countLogs(kStopping), 1);
  t.clock.advance(999ms);
  EXPECT_EQ(t.host->countLogs(kStarting), 1);
  t.clock.advance(1ms);
  EXPECT_EQ(t.host->countLogs(kStarting), 2);
}

TEST(ComingNextTimer, HostWithoutPlaybackStatusIsRefusedAndNothingChanges) {
  PluginUnderTest t;
  t.plugin->setValue("#0#10#", "CG3ComingNext");
  const auto dictionary = t.plugin->comingNextCountdown().comingNextDictionary();
  t.host->setOffersPlaybackStatus(false);
  t.host->clear();
  t.plugin->comingNextCountdown().startComingNextTimerWithString("#5#5#");
  EXPECT_EQ(t.host->logs(), (std::vector<FakeDidiHost::LogLine>{
                                {"CG3Plugin: Didi version is not supported !", 0, true}}));
  EXPECT_TRUE(t.plugin->comingNextCountdown().hasComingNextTimer());
  EXPECT_EQ(t.plugin->comingNextCountdown().comingNextDictionary(), dictionary);
  // Its ticks now find no playback status and do nothing, silently.
  t.host->clear();
  t.clock.advance(3s);
  EXPECT_TRUE(t.host->logs().empty());
  EXPECT_EQ(t.host->statusReads(), 0);
}

TEST(ComingNextTimer, TeardownEndsTheTimerEvenThoughItIsArmed) {
  PluginUnderTest t;
  t.plugin->setValue("#0#10#", "CG3ComingNext");
  std::weak_ptr<VerantoCG3DidiPlugin> weak = t.plugin;
  EXPECT_GT(t.clock.pendingCount(), 0u);
  t.plugin.reset();
  EXPECT_TRUE(weak.expired());  // the timer does not own the plug-in
  EXPECT_EQ(t.clock.pendingCount(), 0u);
  t.clock.advance(5s);  // no tick reaches the destroyed plug-in
}

TEST(ComingNextTimer, HostDroppingThePluginDuringATickEndsTheTimerFromInsideTheTick) {
  PluginUnderTest t;
  auto next = project("Next", "Playing");
  t.insert({next});
  t.host->setPlayback(5, 95);
  t.plugin->setValue("#0#10#Next Title a#", "CG3ComingNext");
  t.clock.advance(1s);
  ASSERT_TRUE(t.plugin->comingNextCountdown().isComingNextRunning());
  std::weak_ptr<VerantoCG3DidiPlugin> weak = t.plugin;
  t.host->setOnStatusRead([&] { t.plugin.reset(); });
  t.clock.advance(200ms);  // the tick holds the last reference; teardown runs as it ends
  t.host->setOnStatusRead(nullptr);
  EXPECT_TRUE(weak.expired());
  EXPECT_EQ(t.host->countLogs(kStopping), 1);  // teardown took the projects off air
  EXPECT_EQ(t.clock.pendingCount(), 0u);
}

TEST(ComingNextTimer, HostWritingComingNextFromItsLogCallbackDoesNotDeadlock) {
  // A host that reacts to the countdown's log line by writing a new command re-enters the
  // countdown on the tick's own thread.
  struct ReentrantHost : FakeDidiHost {
    std::weak_ptr<VerantoCG3DidiPlugin> plugin;
    std::atomic<bool> armed{true};
    void writeErrorStringToTechnicalLog(const std::string& line, std::int32_t level,
                                        bool notify) override {
      FakeDidiHost::writeErrorStringToTechnicalLog(line, level, notify);
      if (line.find("starting the coming next") != std::string::npos && armed.exchange(false)) {
        if (auto p = plugin.lock()) p->setValue("#50#10#", "CG3ComingNext");
      }
    }
  };
  PluginUnderTest t;
  auto host = std::make_shared<ReentrantHost>();
  host->plugin = t.plugin;
  t.plugin->setDelegate(host);
  host->setPlayback(5, 95);
  t.plugin->setValue("#0#10#", "CG3ComingNext");
  t.clock.advance(1s);
  EXPECT_TRUE(host->hasLog("set ComingNext value to: '#50#10#'"));
  t.clock.advance(1s);
  EXPECT_TRUE(t.plugin->comingNextCountdown().hasComingNextTimer());
}

TEST(ComingNextTimer, TicksAndHostWritesOnTwoThreadsStayConsistent) {
  PluginUnderTest t;
  t.insert({project("Next", "Stopped")});
  t.host->setPlayback(5, 95);
  std::atomic<bool> done{false};
  std::thread ticker([&] {
    while (!done) t.clock.advance(200ms);  // ticks run here, inline
  });
  for (int i = 0; i < 300; ++i) {
    switch (i % 3) {
      case 0:
        t.plugin->setValue("#0#10#Next Title a#", "CG3ComingNext");
        break;
      case 1:
        t.plugin->setValue("", "CG3ComingNext");
        break;
      default:
        t.host->setPlayback(i % 2 ? 5 : 50, 95);
        break;
    }
  }
  done = true;
  ticker.join();
  t.plugin->comingNextCountdown().stopComingNextTimer();
  EXPECT_FALSE(t.plugin->comingNextCountdown().isComingNextRunning());
  EXPECT_FALSE(t.plugin->comingNextCountdown().hasComingNextTimer());
  // Every start step was matched by at most one stop step and vice versa.
  const int starts = t.host->countLogs(kStarting);
  const int stops = t.host->countLogs(kStopping);
  EXPECT_TRUE(starts == stops || starts == stops + 1 || starts + 1 == stops)
      << starts << " starts, " << stops << " stops";
  EXPECT_EQ(starts, stops);  // stopped at the end: every start has its stop
}

// ---- host calls never wait for a tick ------------------------------------------------------
// A tick's steps send requests and call the host; a host thread that stops the countdown or
// writes a new command must not wait for them. Here a tick is held inside a host callback
// (standing in for a request to a slow server) while the test acts on another thread.

namespace {

// A host that holds the first tick reaching the log line `holdAt` inside its log callback until
// the test lets it go. The hold is bounded, so a fault shows as a failure and never hangs.
class HoldingHost : public FakeDidiHost {
 public:
  explicit HoldingHost(std::string holdAt) : holdAt_(std::move(holdAt)) {}

  void writeErrorStringToTechnicalLog(const std::string& line, std::int32_t level,
                                      bool notify) override {
    FakeDidiHost::writeErrorStringToTechnicalLog(line, level, notify);
    if (line != holdAt_) return;
    std::unique_lock lock(mutex_);
    if (held_) return;  // only the first one
    held_ = true;
    changed_.notify_all();
    changed_.wait_for(lock, 10s, [&] { return released_; });
  }

  bool waitUntilHeld() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return held_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  const std::string holdAt_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  bool released_ = false;
};

// Runs a host call on a thread of its own while a tick is held, and tells whether it returned
// without waiting for that tick. The bound only tells "returned" from "stuck behind the held
// tick" (which never returns until released); it asks nothing of the machine's speed. A stuck
// call is freed by releasing the tick, so the test ends either way.
bool returnsWhileTheTickIsHeld(HoldingHost& host, const std::function<void()>& call) {
  auto done = std::async(std::launch::async, call);
  const bool returned = done.wait_for(5s) == std::future_status::ready;
  if (!returned) host.release();
  done.wait();
  return returned;
}

// Index of the first log line containing `part`, or -1.
int firstLogIndex(const FakeDidiHost& host, const std::string& part) {
  const auto texts = host.logTexts();
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (texts[i].find(part) != std::string::npos) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace

// A tick's start step is held inside the host's log callback (standing in for a slow server)
// while a host call comes in on another thread: the call returns at once, and once the tick
// goes on, it takes back its own start when the call overtook it (a stop, a new command or an
// empty write), and nothing when none did. Each row: the call, what it leaves while the tick is
// held, and the requests after it (the unconnected controller's failure lines count them).
struct HeldTickCase {
  const char* name;
  std::function<void(PluginUnderTest&)> call;  // none: the tick finishes alone
  int stoppingLinesWhileHeld;
  bool timerAfterTheCall;
  // After the tick has gone on: the start of "Next", the stops of "Next" and of "Other" (which
  // was playing already), whether the countdown is on air.
  int startsOfNext, stopsOfNext, stopsOfOther;
  bool onAirAtTheEnd;
  // Further checks of the row, after the tick has gone on.
  std::function<void(PluginUnderTest&, HoldingHost&)> then;
};

void PrintTo(const HeldTickCase& c, std::ostream* os) {
  *os << c.name;
}

const HeldTickCase kHeldTickCases[] = {
    {"StopReturnsAtOnceAndTheTickTakesItsProjectsOffItself",
     [](PluginUnderTest& t) { t.plugin->comingNextCountdown().stopComingNextTimer(); }, 1, false, 1,
     1, 1, false,
     [](PluginUnderTest&, HoldingHost& host) {
       EXPECT_LT(firstLogIndex(host, "Failed to start project 'Next'"),
                 firstLogIndex(host, "Failed to stop project 'Next'"));
     }},
    {"EmptyWriteReturnsAtOnceAndTheTickTakesItsProjectsOffItself",
     [](PluginUnderTest& t) { t.plugin->setValue("", "CG3ComingNext"); }, 1, false, 1, 1, 1, false,
     [](PluginUnderTest&, HoldingHost& host) {
       EXPECT_FALSE(host.hasLog("set ComingNext value to: ''"));
     }},
    {"NewCommandReturnsAtOnceAndGoesOnAirOnlyAfterTheOldTicksUndo",
     [](PluginUnderTest& t) { t.plugin->setValue("#0#10#Next Title new#", "CG3ComingNext"); }, 1,
     true, 1, 1, 1, true,
     [](PluginUnderTest& t, HoldingHost& host) {
       // Its first tick came while the old tick's requests were still going out, and held its
       // start back (they would race on the wire); the next one goes on air.
       EXPECT_EQ(host.countLogs(kStarting), 1);
       t.clock.advance(200ms);
       EXPECT_EQ(host.countLogs(kStarting), 2);
       EXPECT_TRUE(t.plugin->comingNextCountdown().isComingNextRunning());
       EXPECT_EQ(host.countLogs("Failed to setValue:new to textField:Title in project:Next"), 1);
       EXPECT_LT(firstLogIndex(host, "Failed to stop project 'Next'"),
                 firstLogIndex(host, "Failed to setValue:new"));
     }},
    {"TickFinishingWithoutANewerCommandUndoesNothing", nullptr, 0, true, 1, 0, 0, true,
     [](PluginUnderTest&, HoldingHost& host) { EXPECT_EQ(host.countLogs(kStopping), 0); }},
};

class ComingNextWhileATickIsUnderWay : public ::testing::TestWithParam<HeldTickCase> {};

TEST_P(ComingNextWhileATickIsUnderWay, AHostCallReturnsAtOnceAndTheTickTakesBackWhatItOvertook) {
  const auto& c = GetParam();
  PluginUnderTest t;
  auto host = std::make_shared<HoldingHost>(kStarting);
  t.plugin->setDelegate(host);
  t.insert({project("Next", "Stopped"), project("Other", "Playing")});
  host->setPlayback(5, 95);
  t.plugin->setValue("#0#10#Next Title old#Other Title b#", "CG3ComingNext");
  std::thread ticker([&] { t.clock.advance(1s); });  // the tick runs (and is held) there
  ASSERT_TRUE(host->waitUntilHeld());

  if (c.call) {
    EXPECT_TRUE(returnsWhileTheTickIsHeld(*host, [&] { c.call(t); }));
    EXPECT_EQ(host->countLogs(kStopping), c.stoppingLinesWhileHeld);
    EXPECT_EQ(t.plugin->comingNextCountdown().hasComingNextTimer(), c.timerAfterTheCall);
    EXPECT_FALSE(t.plugin->comingNextCountdown().isComingNextRunning());
    // Nothing was sent yet: the tick's start step has not sent its own requests.
    EXPECT_EQ(host->countLogs("Failed to stop project"), 0);
    // A command's first tick while the old tick is held (it finds its window).
    if (c.timerAfterTheCall) t.clock.advance(1s);
  }
  host->release();
  ticker.join();
  EXPECT_EQ(host->countLogs("Failed to setValue:old to textField:Title in project:Next"), 1);
  EXPECT_EQ(host->countLogs("Failed to start project 'Next'"), c.startsOfNext);
  EXPECT_EQ(host->countLogs("Failed to stop project 'Next'"), c.stopsOfNext);
  EXPECT_EQ(host->countLogs("Failed to stop project 'Other'"), c.stopsOfOther);
  if (c.then) c.then(t, *host);
  EXPECT_EQ(t.plugin->comingNextCountdown().isComingNextRunning(), c.onAirAtTheEnd);
}

INSTANTIATE_TEST_SUITE_P(Calls, ComingNextWhileATickIsUnderWay, ::testing::ValuesIn(kHeldTickCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ComingNextWhileATickIsHeldByTheHost,
     PlaybackCallbackWaitingForAThreadThatWritesComingNextDoesNotDeadlock) {
  // The host answers the playback status only after another of its threads has finished
  // writing "CG3ComingNext" (bounded here, so a deadlock shows as a failure).
  PluginUnderTest t;
  t.host->setPlayback(5, 95);
  t.plugin->setValue("#50#10#", "CG3ComingNext");
  std::thread writer;
  std::mutex m;
  std::condition_variable cv;
  bool written = false;
  std::atomic<bool> writerFinishedInTime{false};
  std::atomic<bool> hooked{true};
  t.host->setOnStatusRead([&] {
    if (!hooked.exchange(false)) return;
    writer = std::thread([&] {
      t.plugin->setValue("#60#10#", "CG3ComingNext");
      std::lock_guard lock(m);
      written = true;
      cv.notify_all();
    });
    std::unique_lock lock(m);
    writerFinishedInTime = cv.wait_for(lock, 5s, [&] { return written; });
  });
  t.clock.advance(1s);
  t.host->setOnStatusRead(nullptr);
  writer.join();
  EXPECT_TRUE(writerFinishedInTime);
  EXPECT_TRUE(t.host->hasLog("set ComingNext value to: '#60#10#'"));
  EXPECT_TRUE(t.plugin->comingNextCountdown().hasComingNextTimer());
}
