// The plug-in's attributes: the table built from the controller's projects, its reads, the
// in-place updates that the server's reports bring, and the dispatch of host writes (the
// requests they make seen at a fake HTTP client).
#include <atomic>
#include <map>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "PluginTestSupport.h"
#include "plugin/AttributeTable.h"

namespace json = boost::json;
using plugintest::item;
using plugintest::PluginUnderTest;
using plugintest::project;

namespace {
using Names = std::vector<std::string>;
}

TEST(PluginAttributes, BeforeTheFirstRebuildEveryReadGivesItsFixedAnswer) {
  PluginUnderTest t;
  EXPECT_TRUE(t.plugin->attributeNames().empty());
  EXPECT_EQ(t.plugin->typeOfAttributeWithName("CG3ComingNext"), "Double");
  EXPECT_EQ(t.plugin->possibleValuesOfAttributeWithName("CG3Project X"),
            std::optional<Names>(Names{}));
  EXPECT_EQ(t.plugin->displayNameOfAttributeWithName("CG3ComingNext"), "");
  EXPECT_EQ(t.plugin->currentValueOfAttributeWithName("CG3ComingNext"), "");
  EXPECT_EQ(t.plugin->defaultValueOfAttributeWithName("CG3ComingNext"), "");
  EXPECT_EQ(t.plugin->directionOfAttributeWithName("CG3ComingNext"), "");
}

TEST(PluginAttributes, RebuildWithoutProjectsHoldsOnlyComingNext) {
  PluginUnderTest t;
  t.plugin->updateAttributes();
  EXPECT_EQ(t.plugin->attributeNames(), Names{"CG3ComingNext"});
  EXPECT_EQ(json::value(*t.plugin->attributeDictionaryForName("CG3ComingNext")), json::parse(R"({
      "attributeDisplayName":"CG3ComingNext","attributeType":"Double",
      "attributeDirection":"Output","attributeDefaultValue":"","attributeCurrentValue":"",
      "attributePluginName":"Veranto CG 3"})"));
  EXPECT_EQ(t.plugin->possibleValuesOfAttributeWithName("CG3ComingNext"), std::nullopt);
  EXPECT_EQ(t.host->attributesChangedCount(), 1);
  EXPECT_EQ(t.host->attributesChangedPluginNames(), Names{"Veranto CG 3"});
  EXPECT_EQ(t.host->offMainNotifications(), 0);
}

TEST(PluginAttributes, PublishedProjectsAndTheirTextFieldsBecomeAttributes) {
  PluginUnderTest t;
  t.plugin->setDefaultState(true, std::string("Show_A"));
  t.insert({project("Show A", "Playing", true,
                    {item("Title", "Hello"), item("Logo", "", "image"), item("Sub", "World"),
                     item("Hidden", "x", "textField", false)}),
            project("Hidden_Show", "Stopped", false, {item("Title", "nope")}),
            project("Other", "Paused", true, {})});
  EXPECT_EQ(t.plugin->attributeNames(),
            (Names{"CG3ComingNext", "CG3Project Other", "CG3Project Show_A", "CG3Text Show_A Sub",
                   "CG3Text Show_A Title"}));
  EXPECT_EQ(json::value(*t.plugin->attributeDictionaryForName("CG3Project Show_A")),
            json::parse(R"({
      "attributeDisplayName":"CG3Project Show_A","attributeType":"MultipleValues",
      "attributeDirection":"Output","attributePossibleValues":["On","Off"],
      "attributeDefaultValue":"On","attributeCurrentValue":"On",
      "attributePluginName":"Veranto CG 3"})"));
  EXPECT_EQ(t.plugin->defaultValueOfAttributeWithName("CG3Project Other"), "Off");
  EXPECT_EQ(t.plugin->currentValueOfAttributeWithName("CG3Project Other"), "Off");
  EXPECT_EQ(json::value(*t.plugin->attributeDictionaryForName("CG3Text Show_A Title")),
            json::parse(R"({
      "attributeDisplayName":"CG3Text Show_A Title","attributeType":"Double",
      "attributeDirection":"Output","attributeDefaultValue":"","attributeCurrentValue":"Hello",
      "attributePluginName":"Veranto CG 3"})"));
  EXPECT_EQ(t.plugin->possibleValuesOfAttributeWithName("CG3Project Show_A"),
            std::optional<Names>(Names{"On", "Off"}));
  EXPECT_EQ(t.plugin->possibleValuesOfAttributeWithName("CG3Text Show_A Title"), std::nullopt);
}

TEST(PluginAttributes, NamesAreOrderedIgnoringLetterCase) {
  PluginUnderTest t;
  t.insert({project("Bravo", "Stopped"), project("alpha", "Stopped"), project("charlie", "Stopped"),
            project("Delta", "Stopped", true, {item("echo", ""), item("Alpha", "")})});
  EXPECT_EQ(t.plugin->attributeNames(),
            (Names{"CG3ComingNext", "CG3Project alpha", "CG3Project Bravo", "CG3Project charlie",
                   "CG3Project Delta", "CG3Text Delta Alpha", "CG3Text Delta echo"}));
}

TEST(PluginAttributes, TwoPublishedProjectsWithOneNameGiveOneAttribute) {
  PluginUnderTest t;
  t.insert({project("Twin", "Stopped"), project("Twin", "Playing")});
  EXPECT_EQ(t.plugin->attributeNames(), (Names{"CG3ComingNext", "CG3Project Twin"}));
}

TEST(PluginAttributes, EveryProjectChangeRebuildsAndTellsTheHostOnTheMainThread) {
  PluginUnderTest t;
  t.insert({project("A", "Stopped")});
  t.insert({project("B", "Stopped")});
  t.controller().removeAllProjects();
  EXPECT_GE(t.host->attributesChangedCount(), 3);
  EXPECT_EQ(t.host->offMainNotifications(), 0);
  EXPECT_EQ(t.plugin->attributeNames(), Names{"CG3ComingNext"});
}

TEST(PluginAttributes, RebuildDiscardsInPlaceValuesAndRereadsTheController) {
  PluginUnderTest t;
  t.insert({project("P", "Stopped", true, {item("T", "server text")})});
  t.plugin->stateForProjectWithName("P", "On");
  EXPECT_EQ(t.plugin->currentValueOfAttributeWithName("CG3Project P"), "On");
  t.plugin->updateAttributes();
  EXPECT_EQ(t.plugin->currentValueOfAttributeWithName("CG3Project P"), "Off");
}

// A server report that changes a project's state while a rebuild is between reading the
// controller and installing its table: the report's in-place update goes into the table being
// replaced, and the new table must not bring the old state back.
TEST(PluginAttributes, ReportArrivingWhileARebuildIsHeldIsNotLostWhenTheTableIsInstalled) {
  for (const bool startsPlaying : {false, true}) {
    SCOPED_TRACE(startsPlaying ? "stop report" : "start report");
    PluginUnderTest t;
    auto p = project("P", startsPlaying ? "Playing" : "Stopped");
    t.insert({p});
    const std::string before = startsPlaying ? "On" : "Off";
    const std::string after = startsPlaying ? "Off" : "On";
    ASSERT_EQ(t.plugin->currentValueOfAttributeWithName("CG3Project P"), before);

    int held = 0;
    t.plugin->attributes().setTableInstallHook([&] {
      if (held++ > 0) return;
      // What the controller does on the report: the record first, then the delegate.
      p->setStatusString(startsPlaying ? "Stopped" : "Playing");
      if (startsPlaying) {
        t.plugin->cgProjectDidStop(p);
      } else {
        t.plugin->cgProjectDidStart(p);
      }
    });
    t.host->clear();
    t.plugin->updateAttributes();
    ASSERT_EQ(held, 1);
    EXPECT_EQ(t.plugin->currentValueOfAttributeWithName("CG3Project P"), after);
    // The host heard of the change and then of the new table, which reads the same.
    const auto changes = t.host->valueChanges();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].value, after);
    EXPECT_EQ(t.host->attributesChangedCount(), 1);
  }
}

// A report for a project the installed table does not show yet (it is being added by the
// rebuild in flight) tells the host nothing itself, but the table that comes reads it.
TEST(PluginAttributes, ReportForAProjectThatARebuildInFlightAddsShowsInTheNewTable) {
  PluginUnderTest t;
  auto p = project("P", "Stopped");
  int held = 0;
  t.plugin->attributes().setTableInstallHook([&] {
    if (held++ > 0) return;
    p->setStatusString("Playing");
    t.plugin->cgProjectDidStart(p);
  });
  t.insert({p});
  ASSERT_EQ(held, 1);
  EXPECT_EQ(t.plugin->currentValueOfAttributeWithName("CG3Project P"), "On");
  EXPECT_TRUE(t.host->valueChanges().empty());
  EXPECT_EQ(t.host->attributesChangedCount(), 1);
}

TEST(PluginAttributes, ProjectStateFromOutsideUpdatesTheEntryAndAlwaysNotifies) {
  PluginUnderTest t;
  t.insert({project("P", "Stopped")});
  t.plugin->stateForProjectWithName("P", "On");
  t.plugin->stateForProjectWithName("Nope", "On");  // no entry: notified all the same
  const auto changes = t.host->valueChanges();
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0].name, "CG3Project P");
  EXPECT_EQ(changes[0].value, "On");
  EXPECT_EQ(changes[0].pluginName, "Veranto CG 3");
  EXPECT_EQ(changes[1].name, "CG3Project Nope");
  EXPECT_FALSE(t.plugin->attributeDictionaryForName("CG3Project Nope"));
}

// ---- write dispatch ----------------------------------------------------------------------------

namespace {
struct ProjectWriteCase {
  const char* name;
  const char* status;
  const char* attribute;
  const char* value;
  const char* expectedCommand;  // "start", "stop" or "" (nothing sent)
};

// gtest shows a failing row by its name rather than as bytes.
void PrintTo(const ProjectWriteCase& c, std::ostream* os) {
  *os << c.name;
}

const ProjectWriteCase kProjectWrites[] = {
    {"OnToStoppedStarts", "Stopped", "CG3Project P", "On", "start"},
    {"OnToPlayingSendsNothing", "Playing", "CG3Project P", "On", ""},
    {"OffToStoppedSendsNothing", "Stopped", "CG3Project P", "Off", ""},
    {"OffToPlayingStops", "Playing", "CG3Project P", "Off", "stop"},
    {"OffToPausedStops", "Paused", "CG3Project P", "Off", "stop"},
    {"LowerCaseOnCountsAsOff", "Playing", "CG3Project P", "on", "stop"},
    {"AnyOtherValueCountsAsOff", "Playing", "CG3Project P", "1", "stop"},
    {"OnToPausedStarts", "Paused", "CG3Project P", "On", "start"},
    {"PrefixWithoutBlankIsIgnored", "Playing", "CG3ProjectP", "Off", ""},
    {"UnknownNameIsIgnored", "Playing", "Project P", "Off", ""},
};

class ProjectWrites : public ::testing::TestWithParam<ProjectWriteCase> {};
}  // namespace

TEST_P(ProjectWrites, SendTheCommandTheStatusCallsFor) {
  const auto& c = GetParam();
  PluginUnderTest t;
  ASSERT_TRUE(t.connect({PluginUnderTest::record("P", c.status)}));
  t.host->clear();
  t.http->clear();
  EXPECT_EQ(t.plugin->setValue(c.value, c.attribute), 0);
  const std::string expected = c.expectedCommand;
  const auto commands = t.http->commands();
  if (expected.empty()) {
    EXPECT_TRUE(commands.empty());
  } else {
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].method, "GET");
    EXPECT_EQ(commands[0].path,
              "projects/uid-P/" + std::string(expected == "start" ? "play" : "stop"));
    EXPECT_EQ(commands[0].query, (std::map<std::string, std::string>{{"password", "5807"}}));
  }
  EXPECT_FALSE(t.host->hasLog("Failed"));
  EXPECT_EQ(t.host->attributesChangedCount(), 0);  // the table waits for the server's report
  EXPECT_TRUE(t.host->valueChanges().empty());
}

INSTANTIATE_TEST_SUITE_P(Plugin, ProjectWrites, ::testing::ValuesIn(kProjectWrites),
                         [](const auto& info) { return std::string(info.param.name); });

// The server has taken the start and not reported it yet (no report comes from this fake):
// the "Off" right after it still stops the project, or the graphics would stay on air, and a
// second "On" before it sends nothing more.
TEST(PluginAttributeWrites, OnThenOffBeforeTheServerReportsTheStartSendsTheStop) {
  PluginUnderTest t;
  ASSERT_TRUE(t.connect({PluginUnderTest::record("P", "Stopped")}));
  t.http->clear();
  t.plugin->setValue("On", "CG3Project P");
  t.plugin->setValue("On", "CG3Project P");
  t.plugin->setValue("Off", "CG3Project P");
  t.plugin->setValue("Off", "CG3Project P");
  std::vector<std::string> paths;
  for (const auto& command : t.http->commands()) paths.push_back(command.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"projects/uid-P/play", "projects/uid-P/stop"}));
  EXPECT_FALSE(t.host->hasLog("Failed"));
}

TEST(PluginAttributeWrites, UnknownProjectOnSendsAStartForNoProject) {
  PluginUnderTest t;
  t.plugin->setValue("On", "CG3Project Ghost");
  EXPECT_EQ(t.host->countLogs("Failed to start"), 1);
}

TEST(PluginAttributeWrites, TextEqualToTheCurrentTextSendsAndNotifiesNothing) {
  PluginUnderTest t;
  ASSERT_TRUE(t.connect({PluginUnderTest::record("P", "Stopped", {item("T", "same")})}));
  t.host->clear();
  t.http->clear();
  t.plugin->setValue("same", "CG3Text P T");
  EXPECT_TRUE(t.http->commands().empty());
  EXPECT_TRUE(t.host->logs().empty());
  EXPECT_TRUE(t.host->valueChanges().empty());
}

// Sent to the field's item of the entry's project, set in the table and told to the host once,
// whether the server takes it or refuses it (the refusal is logged).
TEST(PluginAttributeWrites, NewTextIsSentSetInTheTableAndNotifiedOnceEvenWhenRefused) {
  for (const bool refused : {false, true}) {
    SCOPED_TRACE(refused ? "refused" : "taken");
    PluginUnderTest t;
    ASSERT_TRUE(t.connect({PluginUnderTest::record("P", "Stopped", {item("T", "old")})}));
    t.host->clear();
    t.http->clear();
    if (refused) {
      t.http->setAnswer([](const FakeHttpClient::Request&) -> std::optional<std::string> {
        return R"({"success":false,"error":"refused"})";
      });
    }
    t.plugin->setValue("new", "CG3Text P T");
    const auto commands = t.http->commands();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].method, "PUT");
    EXPECT_EQ(commands[0].path, "projects/uid-P/items/id-T");
    EXPECT_EQ(commands[0].query.at("password"), "5807");
    EXPECT_EQ(json::parse(commands[0].body), json::parse(R"({"text":"new"})"));
    EXPECT_EQ(
        t.host->countLogs("Failed to setValue:new to textField:T in project:P Error:'refused'"),
        refused ? 1 : 0);
    EXPECT_EQ(t.plugin->currentValueOfAttributeWithName("CG3Text P T"), "new");
    const auto changes = t.host->valueChanges();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].name, "CG3Text P T");
    EXPECT_EQ(changes[0].value, "new");
    EXPECT_EQ(changes[0].pluginName, "Veranto CG 3");
  }
}

TEST(PluginAttributeWrites, TextWithoutAnEntryStillSendsAndNotifies) {
  PluginUnderTest t;
  t.plugin->setValue("x", "CG3Text P T");
  EXPECT_EQ(t.host->valueChanges().size(), 1u);
  EXPECT_FALSE(t.plugin->attributeDictionaryForName("CG3Text P T"));
}

TEST(PluginAttributeWrites, ComingNextValueIsKeptOutsideTheTable) {
  PluginUnderTest t;
  t.plugin->updateAttributes();
  t.plugin->setValue("#0#10#", "CG3ComingNext");
  EXPECT_EQ(t.plugin->currentValueOfAttributeWithName("CG3ComingNext"), "");
  EXPECT_EQ(t.plugin->currentValueForComingNext(), "#0#10#");
  EXPECT_EQ(t.host->logs(), (std::vector<FakeDidiHost::LogLine>{
                                {"CG3Plugin: set ComingNext value to: '#0#10#'", 3, false}}));
}

TEST(PluginAttributeWrites, NameThatOnlyBeginsWithComingNextIsAComingNextWrite) {
  PluginUnderTest t;
  t.plugin->setValue("#0#10#", "CG3ComingNextXYZ");
  EXPECT_TRUE(t.plugin->comingNextCountdown().hasComingNextTimer());
  EXPECT_EQ(t.plugin->currentValueForComingNext(), "#0#10#");
}

TEST(PluginAttributeWrites, SetCurrentValuesToDefaultsResetsProjectsAndClearsComingNext) {
  PluginUnderTest t;
  t.plugin->setDefaultState(true, std::string("P"));
  t.insert({project("P", "Stopped")});
  t.host->clear();
  t.plugin->setCurrentValuesToDefaults();
  const auto texts = t.host->logTexts();
  ASSERT_GE(texts.size(), 3u);
  EXPECT_EQ(texts[0], "CG3Plugin: Resetting values to defaults.");
  EXPECT_NE(texts[1].find("Failed to start project 'P'"), std::string::npos);
  EXPECT_EQ(texts[2], "CG3Plugin: set ComingNext value to: ''");
}

TEST(PluginAttributes, ConcurrentRebuildsWritesAndReadsNeverSeeAHalfBuiltTable) {
  PluginUnderTest t;
  std::vector<std::shared_ptr<CGProject>> projects;
  for (int i = 0; i < 20; ++i) {
    projects.push_back(project("P" + std::to_string(i), "Stopped", true, {item("T", "t")}));
  }
  t.insert(projects);
  std::atomic<bool> done{false};
  std::atomic<int> badReads{0};
  std::thread rebuilder([&] {
    while (!done) t.plugin->updateAttributes();
  });
  std::thread reader([&] {
    while (!done) {
      const auto names = t.plugin->attributeNames();
      // Every table is whole: the coming-next entry plus 20 projects and 20 fields.
      if (names.size() != 41) ++badReads;
      (void)t.plugin->currentValueOfAttributeWithName("CG3Text P3 T");
    }
  });
  for (int i = 0; i < 200; ++i) {
    t.plugin->stateForProjectWithName("P" + std::to_string(i % 20), i % 2 ? "On" : "Off");
  }
  done = true;
  rebuilder.join();
  reader.join();
  EXPECT_EQ(badReads.load(), 0);
}

// A text report of a field that stays: the field's attribute changes in place and the host
// hears of that one attribute, without a rebuild; a field that appears makes a rebuild.
TEST(PluginAttributes, TextReportUpdatesItsAttributeInPlaceWithoutARebuild) {
  PluginUnderTest t;
  auto p = project("P", "Stopped", true, {item("T", "old"), item("U", "u")});
  t.insert({p});
  t.host->clear();
  p->publishedItemWithName("T")->setCurrentValue("new");
  t.plugin->cgTextOfFieldDidChange(p, "T");
  EXPECT_EQ(t.plugin->currentValueOfAttributeWithName("CG3Text P T"), "new");
  EXPECT_EQ(t.plugin->currentValueOfAttributeWithName("CG3Text P U"), "u");
  const auto changes = t.host->valueChanges();
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].name, "CG3Text P T");
  EXPECT_EQ(changes[0].value, "new");
  EXPECT_EQ(changes[0].pluginName, "Veranto CG 3");
  EXPECT_EQ(t.host->attributesChangedCount(), 0);
  // A field the table does not show (not yet rebuilt in): nothing now, the rebuild reads it.
  t.plugin->cgTextOfFieldDidChange(p, "Absent");
  EXPECT_EQ(t.host->valueChanges().size(), 1u);
}

// Two published projects of one name: the attribute shows the first one's text, so a report
// from the second changes nothing the host sees.
TEST(PluginAttributes, TextReportOfASecondProjectOfTheSameNameLeavesTheAttributeAlone) {
  PluginUnderTest t;
  auto first = project("Twin", "Stopped", true, {item("T", "first")});
  auto second = project("Twin", "Stopped", true, {item("T", "second")});
  t.insert({first, second});
  ASSERT_EQ(t.plugin->currentValueOfAttributeWithName("CG3Text Twin T"), "first");
  t.host->clear();
  second->publishedItemWithName("T")->setCurrentValue("changed");
  t.plugin->cgTextOfFieldDidChange(second, "T");
  EXPECT_EQ(t.plugin->currentValueOfAttributeWithName("CG3Text Twin T"), "first");
  EXPECT_TRUE(t.host->valueChanges().empty());
}

// A text report arriving while a rebuild is between reading the controller and installing its
// table: its in-place update goes into the table being replaced, and the new table must not
// bring the old text back.
TEST(PluginAttributes, TextReportArrivingWhileARebuildIsHeldIsNotLostWhenTheTableIsInstalled) {
  PluginUnderTest t;
  auto p = project("P", "Stopped", true, {item("T", "old")});
  t.insert({p});
  ASSERT_EQ(t.plugin->currentValueOfAttributeWithName("CG3Text P T"), "old");
  int held = 0;
  t.plugin->attributes().setTableInstallHook([&] {
    if (held++ > 0) return;
    // What the controller does on the report: the record first, then the delegate.
    p->publishedItemWithName("T")->setCurrentValue("new");
    t.plugin->cgTextOfFieldDidChange(p, "T");
  });
  t.host->clear();
  t.plugin->updateAttributes();
  ASSERT_EQ(held, 1);
  EXPECT_EQ(t.plugin->currentValueOfAttributeWithName("CG3Text P T"), "new");
  const auto changes = t.host->valueChanges();
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].value, "new");
  EXPECT_EQ(t.host->attributesChangedCount(), 1);
}
