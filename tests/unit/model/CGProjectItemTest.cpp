// The item record as read from server JSON (full records and partial change sets) and as
// written back. Each table row starts from a record, applies one JSON object and names the
// fields it must leave.
#include <algorithm>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "model/CGProjectItem.h"
#include "support/OptionalText.h"

namespace {

using OptString = std::optional<std::string>;

// The item's readable fields gathered into one comparable value, so a row is checked with a single
// EXPECT_EQ and printed in full when it fails.
struct ItemFields {
  OptString typeName, name, uniqueID, defaultValue, currentValue;
  bool isPublished = false;
  bool isTextField = false;
  bool operator==(const ItemFields&) const = default;
};

// Writes every field on one line for gtest's failure output. The optional fields go through
// optionalText.
std::ostream& operator<<(std::ostream& os, const ItemFields& f) {
  return os << "{type " << optionalText(f.typeName) << ", name " << optionalText(f.name) << ", id "
            << optionalText(f.uniqueID) << ", default " << optionalText(f.defaultValue) << ", text "
            << optionalText(f.currentValue) << ", published " << f.isPublished << ", textField "
            << f.isTextField << "}";
}

// The order must match the member order of ItemFields, because aggregate initialisation assigns by
// position.
ItemFields fieldsOf(const CGProjectItem& item) {
  return {item.typeName(),     item.name(),        item.uniqueID(),   item.defaultValue(),
          item.currentValue(), item.isPublished(), item.isTextField()};
}

// A filled record that the change-set rows start from.
const char* const kFilled =
    R"({"published":true,"type":"textField","displayName":"Lower Third","uniqueID":"i1",
        "defaultValue":"Default","text":"Current"})";
// The fields kFilled is expected to read into. The space in "Lower Third" becomes an underscore,
// and type textField makes isTextField true.
const ItemFields kFilledFields{"textField", "Lower_Third", "i1", "Default", "Current", true, true};
// A new record: every optional field absent and both flags false.
const ItemFields kEmptyFields{};

struct ReadCase {
  const char* fault;  // what goes wrong if the row fails
  const char* start;  // JSON the record is created from ("" = a new record)
  const char* changes;
  ItemFields expected;
};

// gtest shows a failing row by its fault rather than as bytes.
void PrintTo(const ReadCase& c, std::ostream* os) {
  *os << c.fault;
}

// The rows cover a full record, name normalisation, change sets that must leave missing keys
// alone, and nulls and wrongly typed values that must change nothing. They also cover published
// read from booleans or numbers (0 and 0.0 false; 1, -1, 0.5 and 18446744073709551615 true), and
// type matched exactly against textField.
const ReadCase kReadCases[] = {
    {"full record not read", "",
     R"({"published":true,"type":"textField","displayName":"Lower Third","uniqueID":"i1",
         "defaultValue":"Default","text":"Current"})",
     kFilledFields},
    {"only spaces may become underscores",
     "",
     R"({"displayName":"  a\tb\u00a0c  Caf\u00e9 X_y "})",
     {{}, "__a\tb\u00a0c__Caf\u00e9_X_y_", {}, {}, {}, false, false}},
    {"an empty display name is a name",
     "",
     R"({"displayName":""})",
     {{}, "", {}, {}, {}, false, false}},
    {"a missing key must leave its field",
     kFilled,
     R"({"text":"New text"})",
     {"textField", "Lower_Third", "i1", "Default", "New text", true, true}},
    {"an empty change set changes nothing", kFilled, R"({})", kFilledFields},
    {"unknown keys are ignored", kFilled, R"({"name":"x","value":"y","status":"Playing"})",
     kFilledFields},
    {"JSON null must not clear a field", kFilled,
     R"({"published":null,"type":null,"displayName":null,"uniqueID":null,"defaultValue":null,
         "text":null})",
     kFilledFields},
    {"a value of another type must not change a field", kFilled,
     R"({"published":"false","type":1,"displayName":["A B"],"uniqueID":7,"defaultValue":{},
         "text":true})",
     kFilledFields},
    {"published false is read",
     kFilled,
     R"({"published":false})",
     {"textField", "Lower_Third", "i1", "Default", "Current", false, true}},
    {"numeric published 0 is false",
     kFilled,
     R"({"published":0})",
     {"textField", "Lower_Third", "i1", "Default", "Current", false, true}},
    {"numeric published 0.0 is false",
     kFilled,
     R"({"published":0.0})",
     {"textField", "Lower_Third", "i1", "Default", "Current", false, true}},
    {"numeric published 1 is true", "", R"({"published":1})", {{}, {}, {}, {}, {}, true, false}},
    {"numeric published -1 is true", "", R"({"published":-1})", {{}, {}, {}, {}, {}, true, false}},
    {"numeric published 0.5 is true",
     "",
     R"({"published":0.5})",
     {{}, {}, {}, {}, {}, true, false}},
    {"numeric published above int64 is true",
     "",
     R"({"published":18446744073709551615})",
     {{}, {}, {}, {}, {}, true, false}},
    {"type compared case-sensitively (TextField)",
     "",
     R"({"type":"TextField"})",
     {"TextField", {}, {}, {}, {}, false, false}},
    {"type compared exactly (textfield)",
     "",
     R"({"type":"textfield"})",
     {"textfield", {}, {}, {}, {}, false, false}},
    {"type compared exactly (trailing space)",
     "",
     R"({"type":"textField "})",
     {"textField ", {}, {}, {}, {}, false, false}},
    {"another type replaces textField",
     kFilled,
     R"({"type":"image"})",
     {"image", "Lower_Third", "i1", "Default", "Current", true, false}},
};

class ItemReading : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ItemReading, GivesExpectedFields) {
  const ReadCase& c = GetParam();
  // An empty start string means a new record. Otherwise the record is created from start, and the
  // changes are then applied to it.
  auto item = *c.start
                  ? CGProjectItem::createWithJSONDictionary(boost::json::parse(c.start).as_object())
                  : CGProjectItem::create();
  item->updateWithDictionary(boost::json::parse(c.changes).as_object());
  EXPECT_EQ(fieldsOf(*item), c.expected) << c.fault;
}

INSTANTIATE_TEST_SUITE_P(Table, ItemReading, ::testing::ValuesIn(kReadCases));

TEST(CGProjectItem, NewRecordHasNothingSetAndIsNoTextField) {
  EXPECT_EQ(fieldsOf(CGProjectItem()), kEmptyFields);
}

// A new record's dictionary writes every absent string as "" and published as false, so every key
// is present.
TEST(CGProjectItem, DictionaryOfNewRecordHasEveryKeyWithEmptyStrings) {
  const auto expected = boost::json::parse(
      R"({"published":false,"type":"","displayName":"","uniqueID":"","defaultValue":"",
          "text":""})");
  EXPECT_EQ(boost::json::value(CGProjectItem().dictionaryRepresentation()), expected)
      << boost::json::serialize(CGProjectItem().dictionaryRepresentation());
}

TEST(CGProjectItem, DictionaryWritesStoredNormalisedNameAndReadsBackToSameFields) {
  auto item = CGProjectItem::createWithJSONDictionary(boost::json::parse(kFilled).as_object());
  const auto dict = item->dictionaryRepresentation();
  const auto expected = boost::json::parse(
      R"({"published":true,"type":"textField","displayName":"Lower_Third","uniqueID":"i1",
          "defaultValue":"Default","text":"Current"})");
  EXPECT_EQ(boost::json::value(dict), expected) << boost::json::serialize(dict);
  // Reading the written dictionary back gives the same fields, because the stored name is already
  // normalised and normalising it again changes nothing.
  EXPECT_EQ(fieldsOf(*CGProjectItem::createWithJSONDictionary(dict)), kFilledFields);
}

TEST(CGProjectItem, NormalizedNameReplacesOnlyU0020) {
  // Each U+0020 becomes one underscore, so two spaces give two underscores and leading or trailing
  // spaces are kept as underscores. The second case shows tab, newline, no-break space and
  // ideographic space passing through unchanged.
  EXPECT_EQ(CGNormalizedName(" Lower  Third "), "_Lower__Third_");
  EXPECT_EQ(CGNormalizedName("a\tb\nc\u00a0d\u3000e"), "a\tb\nc\u00a0d\u3000e");
  EXPECT_EQ(CGNormalizedName(""), "");
}

// The text this client knows while its own writes are on their way. Each row's steps write a
// text ("w:A"), have the server acknowledge or refuse the write of A still waiting ("a:A",
// "f:A"), report a text ("r:A"), or refresh the field: a new record read from the server with
// text A replaces the current one ("R:A", asked for at that moment). After each step the row
// names the text currentValue() gives. The server's text starts as "X".
struct EchoCase {
  const char* fault;
  // Each step is a letter, a colon and a text; the text starts at index 2.
  std::vector<std::string> steps;
  // One expected currentValue() per step, in step order.
  std::vector<std::string> shown;
};

void PrintTo(const EchoCase& c, std::ostream* os) {
  *os << c.fault;
}

// For example, in the row w:A, w:B, f:B, r:A, A shows first, then B as the newest waiting write.
// Refusing B leaves A as the newest write still waiting, so A shows. A's report then settles it,
// and A stays. In the row w:A, R:X, f:A, the refresh keeps A showing, but once A fails nothing
// waits, so the server's X shows.
const EchoCase kEchoCases[] = {
    {"the report of a write is read as a change", {"w:A", "r:A"}, {"A", "A"}},
    {"a late report of an earlier write overwrites a later one",
     {"w:A", "w:B", "r:A", "r:B"},
     {"A", "B", "B", "B"}},
    {"a report from before our writes shows while they wait",
     {"w:A", "r:Z", "r:A"},
     {"A", "A", "A"}},
    {"the server's last report does not show once no write waits",
     {"w:A", "r:A", "r:Z"},
     {"A", "A", "Z"}},
    {"a refused write keeps showing", {"w:A", "f:A"}, {"A", "X"}},
    {"a refused write hides the one before it", {"w:A", "w:B", "f:B", "r:A"}, {"A", "B", "A", "A"}},
    {"the same text written twice is settled by its first report only",
     {"w:A", "w:B", "w:A", "r:A", "r:B", "r:A"},
     {"A", "B", "A", "A", "A", "A"}},
    {"a refresh read before our write brings the old text back",
     {"w:A", "R:X", "a:A", "r:A"},
     {"A", "A", "A", "A"}},
    {"a refresh loses a write under way, which then fails unseen",
     {"w:A", "R:X", "f:A"},
     {"A", "A", "X"}},
    {"a refresh read after our write was acknowledged keeps it waiting for an echo never sent",
     {"w:A", "a:A", "R:Z"},
     {"A", "A", "Z"}},
};

class CGProjectItemEcho : public ::testing::TestWithParam<EchoCase> {};

TEST_P(CGProjectItemEcho, ShowsTheNewestUnreportedWriteElseTheServersText) {
  const auto& c = GetParam();
  auto item = CGProjectItem::create();
  item->setUniqueID("i1");
  // The server's text starts as X with no write waiting, which is what a refused sole write falls
  // back to.
  item->setCurrentValue("X");
  struct Waiting {
    std::string text;
    // A refresh replaces item, so an acknowledgement or failure is reported to the record that
    // began the write, which may no longer be item.
    std::shared_ptr<CGProjectItem> on;  // the record the write began on
    CGProjectItem::TextWrite write;
  };
  std::vector<Waiting> waiting;
  // Removes and returns the first waiting write with that text. When the same text is written
  // twice, the earlier write is matched first.
  const auto take = [&](const std::string& text) {
    const auto it = std::find_if(waiting.begin(), waiting.end(),
                                 [&](const Waiting& w) { return w.text == text; });
    EXPECT_NE(it, waiting.end()) << text;
    Waiting w = *it;
    waiting.erase(it);
    return w;
  };
  std::vector<std::string> shown;
  for (const auto& step : c.steps) {
    const std::string text = step.substr(2);
    switch (step[0]) {
      case 'w':
        waiting.push_back({text, item, item->beginTextWrite(text)});
        break;
      case 'a': {
        auto w = take(text);
        w.on->textWriteAcknowledged(w.write);
        waiting.push_back(w);  // still awaits its report
        break;
      }
      case 'f': {
        const auto w = take(text);
        w.on->textWriteFailed(w.write);
        break;
      }
      case 'r':
        // A report is a change set that holds only the text, as the server sends it.
        item->updateWithDictionary(boost::json::object{{"text", text}});
        break;
      default: {
        // R: a fresh record with the same ID and the reported text takes over the writes still
        // waiting on the old record, judged against the clock at this moment, and then replaces
        // it.
        auto fresh = CGProjectItem::createWithJSONDictionary(
            boost::json::object{{"uniqueID", "i1"}, {"text", text}});
        fresh->takeOverTextWrites(*item, CGProjectItem::textWriteClock());
        item = fresh;
      }
    }
    // An absent text would show as "(none)", which no row expects.
    shown.push_back(item->currentValue().value_or("(none)"));
  }
  EXPECT_EQ(shown, c.shown);
}

INSTANTIATE_TEST_SUITE_P(Rows, CGProjectItemEcho, ::testing::ValuesIn(kEchoCases));

}  // namespace
