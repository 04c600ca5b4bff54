// The commands on their own: a request layer, a project list and two answers (connected, the
// delegate) are all they need, against the emulator on 127.0.0.1. The settings are asked of
// the source at every request, and the default states keep the project list locked for their
// whole pass, requests included.
#include "client/ProjectCommands.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/json/parse.hpp>

#include "cg3-emulator/CG3Emulator.h"
#include "client/ProjectList.h"
#include "client/RESTCGController_Delegate.h"
#include "client/RESTCommands.h"
#include "model/CGProject.h"

namespace {

// Connection and project-change callbacks do nothing here; the delegate answers default states
// from `defaults`, lets a test act at the moment of each question through `onDefaultState`, and
// keeps every technical-log line so a test can count them.
class DefaultsDelegate : public RESTCGController_Delegate {
 public:
  bool shouldTrackUpdatesByProject() override { return false; }
  void cgDidConnect() override {}
  void cgDidDisconnect() override {}
  void cgDidNotConnect() override {}
  void cgProjectsDidChange() override {}
  // The hook runs before the lookup, so a test sees every question, even one for a name with no
  // entry; such a name gets std::nullopt.
  std::optional<bool> defaultStateForProjectWithName(const std::string& name) override {
    if (onDefaultState) onDefaultState(name);
    auto it = defaults.find(name);
    return it == defaults.end() ? std::nullopt : std::optional<bool>(it->second);
  }
  // Only the text is kept; the other three arguments are dropped, and the mutex guards `log` while
  // a line is appended.
  void writeStringToTechnicalLog(const std::string& line, bool, std::int32_t, bool) override {
    std::lock_guard lock(mutex);
    log.push_back(line);
  }

  // In the third test true for Show_A leads to a play request and false for Show_B to a stop
  // request.
  std::map<std::string, bool> defaults;
  std::function<void(const std::string&)> onDefaultState;
  std::mutex mutex;
  std::vector<std::string> log;
};

// Members are initialised in declaration order, so `commands`, declared last, is built after and
// destroyed before the request layer, list, flag and delegate it refers to.
class ProjectCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    didi::emulator::CG3Emulator::Options options;
    // The server holds a1 (Stopped) and b2 (Playing); local records with the same IDs are made
    // separately below, named Show_A and Show_B rather than the server's display names.
    options.fixture = boost::json::parse(R"({"projects":[
      {"uniqueID":"a1","displayName":"Show A","status":"Stopped","published":true,"items":[]},
      {"uniqueID":"b2","displayName":"Show B","status":"Playing","published":true,"items":[]}]})");
    emulator = std::make_unique<didi::emulator::CG3Emulator>(options);
    ASSERT_TRUE(emulator->start());
    // The third field is the password the emulator expects; the first test shows a request with
    // any other password failing.
    settings = RESTCommands::Settings{"127.0.0.1", emulator->port(), "5807"};
    // Each record is inserted at list.count(), so it is appended: a1 at 0, then b2 at 1, and the
    // first character of the ID chooses the suffix A or B.
    for (const char* id : {"a1", "b2"}) {
      auto project = CGProject::create();
      project->setUniqueID(id);
      project->setName(std::string("Show_") + (id[0] == 'a' ? "A" : "B"));
      project->setPublished(true);
      list.insert({project}, {list.count()});
    }
  }

  // Each request the emulator saw, in order, as "method path password", with "-" when the query
  // has no password, e.g. "GET projects/a1/play 5807".
  std::vector<std::string> requests() {
    std::vector<std::string> out;
    for (const auto& r : emulator->requestLog()) {
      out.push_back(r.method + " " + r.path + " " + r.queryValue("password").value_or("-"));
    }
    return out;
  }

  std::unique_ptr<didi::emulator::CG3Emulator> emulator;
  std::mutex settingsMutex;
  RESTCommands::Settings settings;
  // The lambda returns a copy made under settingsMutex, so a request never reads `settings` while
  // a test is changing it.
  RESTCommands rest{[this] {
    std::lock_guard lock(settingsMutex);
    return settings;
  }};
  // The observer ignores every change; these tests look only at requests, the log and the count.
  ProjectList list{[](const std::string&, didi::ChangeKind, std::vector<std::size_t>) {}};
  // Atomic because the commands read it through the lambda below while the test may set it.
  std::atomic<bool> connected{true};
  std::shared_ptr<DefaultsDelegate> delegate = std::make_shared<DefaultsDelegate>();
  ProjectCommands commands{rest, list, [this] { return connected.load(); },
                           [this] { return delegate; }};
};

TEST_F(ProjectCommandsTest, EachRequestCarriesThePasswordTheSettingsGiveAtThatMoment) {
  EXPECT_TRUE(commands.startProject(list.projectWithName("Show_A")));
  {
    std::lock_guard lock(settingsMutex);
    settings.password = "changed";
  }
  EXPECT_FALSE(commands.stopProject(list.projectWithName("Show_A")));  // the server wants 5807
  EXPECT_EQ(requests(), (std::vector<std::string>{"GET projects/a1/play 5807",
                                                  "GET projects/a1/stop changed"}));
  // One line only: the successful start logged nothing, the failed stop logged one.
  ASSERT_EQ(delegate->log.size(), 1u);
  EXPECT_TRUE(delegate->log[0].starts_with("CG3Plugin: Failed to stop project 'Show_A' Error:'"))
      << delegate->log[0];
}

TEST_F(ProjectCommandsTest, NotConnectedSendsNothingWhateverTheSettings) {
  connected = false;
  EXPECT_FALSE(commands.startProject(list.projectWithName("Show_A")));
  EXPECT_FALSE(commands.setValueForTextFieldWithName("x", "Show_A Title"));
  EXPECT_TRUE(requests().empty());
  // One line for each refused command, and neither reached the server.
  EXPECT_EQ(delegate->log.size(), 2u);
}

// A list change that another thread asks for while the default states are being set waits for
// the whole pass: the list cannot change between the requests.
TEST_F(ProjectCommandsTest, DefaultStatesKeepTheListLockedAcrossTheirRequests) {
  delegate->defaults = {{"Show_A", true}, {"Show_B", false}};
  // The mutex, condition variable and `asking` let the hook wait until the other thread is about
  // to insert.
  std::mutex mutex;
  std::condition_variable wake;
  bool asking = false;
  std::atomic<bool> inserted{false};
  std::thread other;
  std::vector<std::size_t> countsSeen;
  // Every question records the count seen at that moment; only the question for Show_A starts the
  // inserting thread.
  delegate->onDefaultState = [&](const std::string& name) {
    countsSeen.push_back(list.count());
    if (name != "Show_A") return;
    other = std::thread([&] {
      {
        std::lock_guard lock(mutex);
        asking = true;
      }
      wake.notify_one();
      auto late = CGProject::create();
      late->setUniqueID("c3");
      // Inserting c3 at the front needs the list's lock, which the pass holds, so this call waits
      // until resetValuesToDefaults returns.
      list.insert({late}, {0});
      inserted = true;
    });
    // `asking` is set before insert is called, so once the wait ends the insertion has been asked
    // for; the ten seconds keep a broken test from hanging.
    std::unique_lock lock(mutex);
    EXPECT_TRUE(wake.wait_for(lock, std::chrono::seconds(10), [&] { return asking; }));
  };
  commands.resetValuesToDefaults();
  // The second question came after the first project's request: the insertion was still
  // waiting then, however long that request took.
  EXPECT_EQ(countsSeen, (std::vector<std::size_t>{2, 2}));
  // The thread was started during the pass, so it exists and is joined here before the locals it
  // refers to go away.
  ASSERT_TRUE(other.joinable());
  other.join();
  EXPECT_TRUE(inserted.load());
  EXPECT_EQ(list.count(), 3u);
  // Only a1 and b2 got requests: c3 arrived after the pass, and the one request for each project
  // came in list order.
  EXPECT_EQ(requests(),
            (std::vector<std::string>{"GET projects/a1/play 5807", "GET projects/b2/stop 5807"}));
}

}  // namespace
