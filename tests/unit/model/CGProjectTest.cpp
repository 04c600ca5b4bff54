// The project record: reading server JSON, writing it back, the published item list and its
// lookups, and the status values that mean playing and stopped.
#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "model/CGProject.h"
#include "support/OptionalText.h"

namespace {

using OptString = std::optional<std::string>;

// Gathers every field a reading row checks, so one EXPECT_EQ compares a whole record. The
// defaulted operator== compares the members in declaration order, and fieldsOf fills them in that
// same order.
struct ProjectFields {
  OptString name, uniqueID, statusString;
  bool published = false;
  bool isPlaying = false;
  bool isStopped = false;
  bool operator==(const ProjectFields&) const = default;
};

// Lets gtest print a mismatched ProjectFields field by field. Absent optionals go through
// optionalText instead of being dereferenced.
std::ostream& operator<<(std::ostream& os, const ProjectFields& f) {
  return os << "{name " << optionalText(f.name) << ", id " << optionalText(f.uniqueID)
            << ", status " << optionalText(f.statusString) << ", published " << f.published
            << ", playing " << f.isPlaying << ", stopped " << f.isStopped << "}";
}

ProjectFields fieldsOf(const CGProject& p) {
  return {p.name(), p.uniqueID(), p.statusString(), p.published(), p.isPlaying(), p.isStopped()};
}

// boost::json's as_object and as_array throw when the parsed value is of another kind. Every
// literal passed to these helpers must therefore be an object or an array, respectively.
boost::json::object obj(const char* json) {
  return boost::json::parse(json).as_object();
}
boost::json::array arr(const char* json) {
  return boost::json::parse(json).as_array();
}

const char* const kFilled =
    R"({"displayName":"Lower Third","uniqueID":"p1","status":"Playing","published":true})";
// The space in "Lower Third" is stored as an underscore. The status "Playing" makes the record
// count as playing and not stopped.
const ProjectFields kFilledFields{"Lower_Third", "p1", "Playing", true, true, false};

// Each row builds a record, then applies changes through updateWithDictionary. If start has
// characters, the record is first built from that JSON; otherwise it is a new record.
struct ReadCase {
  const char* fault;
  const char* start;  // "" = a new record
  const char* changes;
  ProjectFields expected;
};

// gtest shows a failing row by its fault rather than as bytes.
void PrintTo(const ReadCase& c, std::ostream* os) {
  *os << c.fault;
}

// Rows show the reading rules. A null value or a value of the wrong type keeps the old field. A
// numeric published is true unless it is 0, so 2.5 is true. A name keeps tabs and no-break spaces
// and turns only plain spaces into underscores. Status words match only with exact case and no
// padding.
const ReadCase kReadCases[] = {
    {"full record not read", "", kFilled, kFilledFields},
    {"a new record must say Status unknown when the record has no status",
     "",
     R"({"displayName":"A","uniqueID":"p2","published":false})",
     {"A", "p2", "Status unknown", false, false, false}},
    {"only spaces may become underscores",
     "",
     R"({"displayName":" News\tDesk\u00a0 "})",
     {"_News\tDesk\u00a0_", {}, "Status unknown", false, false, false}},
    {"lower-case playing is neither playing nor stopped",
     "",
     R"({"status":"playing"})",
     {{}, {}, "playing", false, false, false}},
    {"lower-case stopped is not stopped",
     "",
     R"({"status":"stopped"})",
     {{}, {}, "stopped", false, false, false}},
    {"Stopped is stopped",
     kFilled,
     R"({"status":"Stopped"})",
     {"Lower_Third", "p1", "Stopped", true, false, true}},
    {"Paused is neither",
     kFilled,
     R"({"status":"Paused"})",
     {"Lower_Third", "p1", "Paused", true, false, false}},
    {"a status with a trailing space is not playing",
     "",
     R"({"status":"Playing "})",
     {{}, {}, "Playing ", false, false, false}},
    {"a change set of one key must change only that field",
     kFilled,
     R"({"published":false})",
     {"Lower_Third", "p1", "Playing", false, true, false}},
    {"JSON null must not clear a field", kFilled,
     R"({"displayName":null,"uniqueID":null,"status":null,"published":null})", kFilledFields},
    {"a value of another type must not change a field", kFilled,
     R"({"displayName":5,"uniqueID":["p9"],"status":{"s":"Stopped"},"published":"no"})",
     kFilledFields},
    {"numeric published 0 is false",
     kFilled,
     R"({"published":0})",
     {"Lower_Third", "p1", "Playing", false, true, false}},
    {"numeric published 1 is true",
     "",
     R"({"published":1})",
     {{}, {}, "Status unknown", true, false, false}},
    {"numeric published 2.5 is true",
     "",
     R"({"published":2.5})",
     {{}, {}, "Status unknown", true, false, false}},
    {"unknown keys are ignored", kFilled, R"({"name":"x","type":"textField","text":"t"})",
     kFilledFields},
};

class ProjectReading : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ProjectReading, GivesExpectedFields) {
  const ReadCase& c = GetParam();
  // Testing the first character picks CGProject::create() when start is empty. Otherwise the start
  // JSON builds the record through createWithJSONDictionary.
  auto project = *c.start ? CGProject::createWithJSONDictionary(obj(c.start)) : CGProject::create();
  project->updateWithDictionary(obj(c.changes));
  EXPECT_EQ(fieldsOf(*project), c.expected) << c.fault;
  // Whatever the row, project JSON must leave the published item list empty.
  EXPECT_TRUE(project->publishedItems()->empty()) << "project JSON must not create items";
}

INSTANTIATE_TEST_SUITE_P(Table, ProjectReading, ::testing::ValuesIn(kReadCases));

// An "items" array inside the project JSON is ignored. Items come only from setItemsDictionaries.
TEST(CGProject, RecordItemsAreNotReadFromProjectRecord) {
  auto project = CGProject::createWithJSONDictionary(
      obj(R"({"uniqueID":"p1","items":[{"uniqueID":"i1","published":true}]})"));
  EXPECT_TRUE(project->publishedItems()->empty());
}

// A record with no data still writes all five keys. Text fields become empty strings, published
// becomes false, items becomes an empty array, and status becomes "Status unknown".
TEST(CGProject, DictionaryOfNewRecordHasEveryKey) {
  const auto dict = CGProject().dictionaryRepresentation();
  EXPECT_EQ(boost::json::value(dict),
            boost::json::parse(R"({"displayName":"","uniqueID":"","status":"Status unknown",
                                   "published":false,"items":[]})"))
      << boost::json::serialize(dict);
}

// Clearing the status makes it write as "". Items keep their server order and write every key. An
// item without defaultValue or text writes "" for each. Item names get the same
// space-to-underscore rule, so "Title One" becomes "Title_One".
TEST(CGProject, DictionaryOfFilledRecordHoldsItemsInOrderAndEmptyStatusWhenAbsent) {
  auto project = CGProject::createWithJSONDictionary(obj(kFilled));
  project->setStatusString(std::nullopt);
  project->setItemsDictionaries(arr(R"([
      {"uniqueID":"i1","displayName":"Title One","type":"textField","published":true},
      {"uniqueID":"i2","displayName":"Logo","type":"image","published":true,
       "defaultValue":"d","text":"t"}])"));
  const auto dict = project->dictionaryRepresentation();
  EXPECT_EQ(boost::json::value(dict), boost::json::parse(R"({
      "displayName":"Lower_Third","uniqueID":"p1","status":"","published":true,"items":[
        {"published":true,"type":"textField","displayName":"Title_One","uniqueID":"i1",
         "defaultValue":"","text":""},
        {"published":true,"type":"image","displayName":"Logo","uniqueID":"i2",
         "defaultValue":"d","text":"t"}]})"))
      << boost::json::serialize(dict);
}

// Items without an ID show as "?", so a mismatch still prints something readable.
std::vector<std::string> itemIDs(const CGProject& project) {
  std::vector<std::string> ids;
  const auto items = project.publishedItems();
  for (const auto& item : *items) ids.push_back(item->uniqueID().value_or("?"));
  return ids;
}

// Only objects with published true or a nonzero number are kept. The entries null, 5, "c" and the
// nested array are skipped. So are "e" (no published key), "b" (false) and "g" (the string
// "true"). That leaves a, f and h.
TEST(CGProject, ItemListKeepsOnlyPublishedObjectsInServerOrder) {
  CGProject project;
  project.setItemsDictionaries(arr(R"([
      {"uniqueID":"a","published":true},
      {"uniqueID":"b","published":false},
      null, 5, "c", [{"uniqueID":"d","published":true}],
      {"uniqueID":"e"},
      {"uniqueID":"f","published":1},
      {"uniqueID":"g","published":"true"},
      {"uniqueID":"h","published":true}])"));
  EXPECT_EQ(itemIDs(project), (std::vector<std::string>{"a", "f", "h"}));
}

// Each call builds new item records, and a matching uniqueID does not reuse the old record. The
// list pointer taken earlier is a snapshot, so it still holds the one old item. An empty array
// then empties the list.
TEST(CGProject, ItemListIsReplacedWholeByFreshRecords) {
  CGProject project;
  project.setItemsDictionaries(arr(R"([{"uniqueID":"a","published":true,"text":"old"}])"));
  const auto before = project.publishedItems();
  const auto oldItem = project.itemWithUniqueID("a");

  project.setItemsDictionaries(arr(R"([{"uniqueID":"a","published":true}])"));
  ASSERT_EQ(itemIDs(project), std::vector<std::string>{"a"});
  EXPECT_NE(project.itemWithUniqueID("a"), oldItem) << "records must not be merged";
  // The new record for "a" had no text, so its current value is absent rather than carried over as
  // "old".
  EXPECT_EQ(project.itemWithUniqueID("a")->currentValue(), std::nullopt);
  EXPECT_EQ(before->size(), 1u) << "a snapshot taken earlier must stay as it was";

  project.setItemsDictionaries(boost::json::array{});
  EXPECT_TRUE(project.publishedItems()->empty());
}

// Name lookup uses the stored underscored name, with exact case and no trimming. It returns the
// first match in list order, and the result is the same pointer held in publishedItems. ID lookup
// is also exact. Unpublished items were never stored, so neither lookup finds them.
TEST(CGProject, LookupsCompareExactlyAndReturnTheFirstMatchItself) {
  CGProject project;
  project.setItemsDictionaries(arr(R"([
      {"uniqueID":"x1","displayName":"Lower Third","published":true},
      {"uniqueID":"x2","displayName":"Lower Third","published":true},
      {"uniqueID":"X3","displayName":"lower_third","published":true},
      {"uniqueID":"x4","displayName":"Hidden","published":false}])"));
  const auto& items = *project.publishedItems();

  EXPECT_EQ(project.publishedItemWithName("Lower Third"), nullptr) << "names are stored with _";
  EXPECT_EQ(project.publishedItemWithName("Lower_Third"), items[0]) << "first of two";
  EXPECT_EQ(project.publishedItemWithName("lower_third"), items[2]);
  EXPECT_EQ(project.publishedItemWithName("Lower_Third "), nullptr);
  EXPECT_EQ(project.publishedItemWithName("Hidden"), nullptr) << "unpublished items not held";
  EXPECT_EQ(project.itemWithUniqueID("x2"), items[1]);
  EXPECT_EQ(project.itemWithUniqueID("x3"), nullptr) << "IDs compared case-sensitively";
  EXPECT_EQ(project.itemWithUniqueID("x4"), nullptr);
  EXPECT_EQ(project.itemWithUniqueID(""), nullptr) << "an absent ID must not match \"\"";
}

// Changing an item's published flag through its own update leaves it in the list. Only
// setItemsDictionaries rebuilds which items are held.
TEST(CGProject, ItemUnpublishedByChangeSetStaysUntilListIsRebuilt) {
  CGProject project;
  project.setItemsDictionaries(arr(R"([{"uniqueID":"a","published":true}])"));
  project.itemWithUniqueID("a")->updateWithDictionary(obj(R"({"published":false})"));
  ASSERT_NE(project.itemWithUniqueID("a"), nullptr);
  EXPECT_FALSE(project.itemWithUniqueID("a")->isPublished());
}

// Setting the same status twice keeps it. Setting nullopt makes the status absent, and then both
// isPlaying and isStopped are false.
TEST(CGProject, StatusSetterStoresAbsentAndEqualValues) {
  CGProject project;
  project.setStatusString("Playing");
  project.setStatusString("Playing");
  EXPECT_EQ(project.statusString(), "Playing");
  EXPECT_TRUE(project.isPlaying());
  project.setStatusString(std::nullopt);
  EXPECT_EQ(project.statusString(), std::nullopt);
  EXPECT_FALSE(project.isPlaying());
  EXPECT_FALSE(project.isStopped());
}

// The copy has the same field values and points at the very same item records. Its list is
// separate, though: emptying the original's list and changing its status leave the copy with one
// item and "Playing".
TEST(CGProject, CopyHasSameValuesAndSameItemRecordsInItsOwnList) {
  auto project = CGProject::createWithJSONDictionary(obj(kFilled));
  project->setItemsDictionaries(arr(R"([{"uniqueID":"a","published":true}])"));
  const auto copy = project->copy();
  EXPECT_EQ(fieldsOf(*copy), kFilledFields);
  ASSERT_EQ(copy->publishedItems()->size(), 1u);
  EXPECT_EQ(copy->itemWithUniqueID("a"), project->itemWithUniqueID("a"));

  project->setItemsDictionaries(boost::json::array{});
  project->setStatusString("Stopped");
  EXPECT_EQ(copy->publishedItems()->size(), 1u) << "the copy's list must be its own";
  EXPECT_EQ(copy->statusString(), "Playing");
}

}  // namespace

// Starts and stops this client sent: each step is a command begun (+start, +stop), the last one
// failing (fail), or a report of the server's ("Playing", "Stopped", "Paused"); after the steps
// the project counts as playing, as stopped, or as neither.
namespace {

// countsAsPlaying and countsAsStopped are the expected answers at the end, using the clock after
// any lapse steps.
struct PlaybackCase {
  const char* name;
  const char* status;  // the server's status before the steps
  std::vector<std::string> steps;
  bool countsAsPlaying;
  bool countsAsStopped;
};

void PrintTo(const PlaybackCase& c, std::ostream* os) {
  *os << c.name;
}

// For example, with steps +start, +stop, fail, the fail carries the token of the stop. Only the
// stop is withdrawn, so the earlier start still counts as playing. A lapse with no report since a
// start drops that start, and the stored report decides again.
const PlaybackCase kPlaybackCases[] = {
    {"NoCommandShowsTheReport", "Playing", {}, true, false},
    {"AStartCountsBeforeAnyReport", "Stopped", {"+start"}, true, false},
    {"OnThenOffAtOnceCountsAsStopped", "Stopped", {"+start", "+stop"}, false, true},
    {"TheReportOfTheStartLeavesTheLaterStop",
     "Stopped",
     {"+start", "+stop", "Playing"},
     false,
     true},
    {"BothReportedShowTheServersState",
     "Stopped",
     {"+start", "+stop", "Playing", "Stopped"},
     false,
     true},
    {"AFailedStopLeavesTheRecentStartCounting",
     "Playing",
     {"+start", "Playing", "+stop", "fail"},
     true,
     false},
    // A report of the old state may be older than the command (a refresh asked for before it):
    // the start still counts, so an "Off" now sends the stop.
    {"AnOlderReportOfTheOldStateLeavesTheStart", "Stopped", {"+start", "Stopped"}, true, false},
    {"AReportOfAnotherStateLeavesTheCommand", "Stopped", {"+start", "Paused"}, true, false},
    // The start settled by its report, then an older report of the old state (events still on
    // their way when the project was read afresh): an "Off" still sends its stop.
    {"ARecentStartNeverCountsAsStoppedAgain",
     "Stopped",
     {"+start", "Playing", "Stopped"},
     false,
     false},
    {"AfterTheLapseTheReportStands",
     "Stopped",
     {"+start", "Playing", "Stopped", "lapse"},
     false,
     true},
    {"AFailedStartIsTakenBack", "Stopped", {"+start", "fail"}, false, true},
    {"AFailedStopLeavesTheEarlierStart", "Stopped", {"+start", "+stop", "fail"}, true, false},
    // No report of the state in the lapse time: the server did not take it after all.
    {"AStartNeverReportedLapses", "Stopped", {"+start", "lapse"}, false, true},
};

class PlaybackCommands : public ::testing::TestWithParam<PlaybackCase> {};

}  // namespace

// Runs the steps on one record. Server reports go through setStatusString, and the clock only
// moves on a lapse step.
TEST_P(PlaybackCommands, CountUntilTheServerReports) {
  const auto& c = GetParam();
  auto project = CGProject::create();
  project->setStatusString(std::string(c.status));
  // Holds the value returned by the most recent beginPlaybackCommand, so a later fail withdraws
  // exactly that command.
  std::uint64_t last = 0;
  auto now = std::chrono::steady_clock::now();
  for (const auto& step : c.steps) {
    if (step == "+start" || step == "+stop") {
      last = project->beginPlaybackCommand(step == "+start", now);
    } else if (step == "lapse") {
      // Moving the clock by kPlaybackCommandLapse puts "now" at the lapse limit for a command
      // begun at the previous time.
      now += CGProject::kPlaybackCommandLapse;
    } else if (step == "fail") {
      project->playbackCommandFailed(last);
    } else {
      project->setStatusString(step);
    }
  }
  // Both answers depend on the time passed in, so they use the same "now" the steps ended at.
  EXPECT_EQ(project->countsAsPlaying(now), c.countsAsPlaying);
  EXPECT_EQ(project->countsAsStopped(now), c.countsAsStopped);
  // What the project shows is the server's status alone.
  const auto shown = project->statusString().value_or("");
  EXPECT_EQ(project->isPlaying(), shown == "Playing");
}

INSTANTIATE_TEST_SUITE_P(Model, PlaybackCommands, ::testing::ValuesIn(kPlaybackCases),
                         [](const auto& info) { return std::string(info.param.name); });
