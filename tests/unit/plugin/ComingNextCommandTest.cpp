// The coming-next command grammar: each command with the dictionary it gives and the log lines
// it writes.
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "PluginTestSupport.h"
#include "plugin/ComingNextCommand.h"

namespace json = boost::json;

namespace {

// These fixed rejection texts and badField are compared whole against the host's log lines and the
// parser's rejections, so any change to the parser's wording must be matched here.
const std::string kNoHash = "CG3Plugin: incorrect coming next value: it does not start with '#'";
const std::string kFewComponents = "CG3Plugin: incorrect coming next value: not enough components";
const std::string kBadDuration =
    "CG3Plugin: incorrect coming next value: invalid duration value (second component)";
// Builds the rejection for one field entry, quoting the entry as it stood between its hashes; an
// empty entry from two hashes in a row gives empty quotes, as in the BadFieldEntries row.
std::string badField(const std::string& entry) {
  return "CG3Plugin: incorrect coming next value: invalid text field string: '" + entry + "'";
}

// One row shared by both parameterised suites: the command, the expected dictionary, and the exact
// rejection lines in order, empty when the command is accepted or silently ignored.
struct ParseCase {
  const char* name;
  std::string command;
  const char* dictionary;  // JSON; numbers written with a point are doubles
  std::vector<std::string> logs;
};

// gtest shows a failing row by its name rather than as bytes.
void PrintTo(const ParseCase& c, std::ostream* os) {
  *os << c.name;
}

// An empty dictionary {} comes from two kinds of rows: those of five characters or fewer, which
// log nothing, and those rejected before a start time is read, which log one line. Length counts
// characters, not bytes, so "#1#\xC3\xA9#" is five characters and is ignored silently. A bad
// duration keeps only startTime, and a missing number reads as 0 (see "#now#3#").
const ParseCase kParseCases[] = {
    {"TwoFieldsOfOneProjectWithNegativeStart",
     "#-30#10#Next Title Coming up: the news#Next Time 8 pm#",
     R"({"startTime":-30.0,"duration":10.0,
         "textFields":{"Next Title":"Coming up: the news","Next Time":"8 pm"}})",
     {}},
    {"FiveCharactersIgnoredSilently", "#1#2#", "{}", {}},
    {"FiveCharactersCountedAsCharactersNotBytes", "#1#\xC3\xA9#", "{}", {}},
    {"ShortTextIgnoredSilently", "abc", "{}", {}},
    {"NoFieldEntriesAccepted",
     "#0#10#",
     R"({"startTime":0.0,"duration":10.0,"textFields":{}})",
     {}},
    {"StartAndDurationWithoutThirdHashIsValid",
     "#10#20",
     R"({"startTime":10.0,"duration":20.0,"textFields":{}})",
     {}},
    {"WithoutSecondHashNotEnoughComponents", "#12345", "{}", {kFewComponents}},
    {"LeadingSpaceIsNotTrimmed", " #0#10#", "{}", {kNoHash}},
    {"DurationWithoutNumberKeepsOnlyStart",
     "#5#abc#P F t#",
     R"({"startTime":5.0})",
     {kBadDuration}},
    {"DurationZeroKeepsOnlyStart", "#5#0.0#P F t#", R"({"startTime":5.0})", {kBadDuration}},
    {"LeadingNumberParseSkipsSpaceAndStopsAtText",
     "#  7.5abc#3xyz#P F t#",
     R"({"startTime":7.5,"duration":3.0,"textFields":{"P F":"t"}})",
     {}},
    {"StartWithoutNumberReadsZero",
     "#now#3#",
     R"({"startTime":0.0,"duration":3.0,"textFields":{}})",
     {}},
    {"NegativeDurationAccepted",
     "#0#-5#",
     R"({"startTime":0.0,"duration":-5.0,"textFields":{}})",
     {}},
    {"BadFieldEntriesLoggedAndOthersKept",
     "#0#10#Solo#P_only F#P F text##",
     R"({"startTime":0.0,"duration":10.0,"textFields":{"P F":"text"}})",
     {badField("Solo"), badField("P_only F"), badField("")}},
    {"LastEntryWithoutClosingHashDroppedSilently",
     "#0#10#P F a#P G b",
     R"({"startTime":0.0,"duration":10.0,"textFields":{"P F":"a"}})",
     {}},
    {"TextAfterSecondSpaceIsVerbatim",
     "#0#10#P F  lead#P G #P H a  b #",
     R"({"startTime":0.0,"duration":10.0,"textFields":{"P F":" lead","P G":"","P H":"a  b "}})",
     {}},
    {"LaterEntryForSameFieldWins",
     "#0#10#P F one#P F two#",
     R"({"startTime":0.0,"duration":10.0,"textFields":{"P F":"two"}})",
     {}},
};

// Runs each row through the plug-in's countdown, so the lines are the ones the host fake received.
class ComingNextGrammar : public ::testing::TestWithParam<ParseCase> {};

}  // namespace

TEST_P(ComingNextGrammar, GivesItsDictionaryAndExactlyItsLogLines) {
  const auto& c = GetParam();
  plugintest::PluginUnderTest t;
  // The countdown parses the command and writes each rejection to the host's log.
  const auto dictionary = t.plugin->comingNextCountdown().comingNextDictionaryWithString(c.command);
  EXPECT_EQ(json::value(dictionary), json::parse(c.dictionary))
      << "got " << json::serialize(dictionary);
  // The whole list is compared, so an extra line fails the row as surely as a missing one.
  EXPECT_EQ(t.host->logTexts(), c.logs);
  // Every rejection goes out at level 1 with notify off.
  for (const auto& line : t.host->logs()) {
    EXPECT_EQ(line.level, 1) << line.text;
    EXPECT_FALSE(line.notify) << line.text;
  }
}

// The row name becomes the test name, so each name must be a unique valid identifier.
INSTANTIATE_TEST_SUITE_P(Plugin, ComingNextGrammar, ::testing::ValuesIn(kParseCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The same cases on the parser alone: its rejections are the log lines, and it logs nothing.
namespace {
class ComingNextCommandGrammar : public ::testing::TestWithParam<ParseCase> {};
}  // namespace

// Here rejections() must equal the logs column, so the lines the plug-in writes are exactly what
// the parser collected, with nothing added.
TEST_P(ComingNextCommandGrammar, GivesItsDictionaryAndExactlyItsRejections) {
  const auto& c = GetParam();
  const ComingNextCommand parsed(c.command);
  EXPECT_EQ(json::value(parsed.dictionary()), json::parse(c.dictionary))
      << "got " << json::serialize(parsed.dictionary());
  EXPECT_EQ(parsed.rejections(), c.logs);
}

INSTANTIATE_TEST_SUITE_P(Command, ComingNextCommandGrammar, ::testing::ValuesIn(kParseCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The set line comes first, then the rejection; the timer is armed anyway.
TEST(ComingNextGrammarWrite, InvalidCommandStillArmsTheCountdownAndLogsTheWrite) {
  plugintest::PluginUnderTest t;
  t.plugin->setValue("#5#abc#", "CG3ComingNext");
  EXPECT_EQ(
      t.host->logTexts(),
      (std::vector<std::string>{"CG3Plugin: set ComingNext value to: '#5#abc#'", kBadDuration}));
  EXPECT_TRUE(t.plugin->comingNextCountdown().hasComingNextTimer());
  // Only what the parser kept before the bad duration remains, here startTime 5.0.
  EXPECT_EQ(json::value(*t.plugin->comingNextCountdown().comingNextDictionary()),
            json::parse(R"({"startTime":5.0})"));
}
