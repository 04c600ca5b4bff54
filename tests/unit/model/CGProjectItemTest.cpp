// The item record as read from server JSON (full records and partial change sets) and as
// written back. Each table row starts from a record, applies one JSON object and names the
// fields it must leave.
#include <algorithm>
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

struct ItemFields {
  OptString typeName, name, uniqueID, defaultValue, currentValue;
  bool isPublished = false;
  bool isTextField = false;
  bool operator==(const ItemFields&) const = default;
};

std::ostream& operator<<(std::ostream& os, const ItemFields& f) {
  return os << "{type " << optionalText(f.typeName) << ", name " << optionalText(f.name) << ", id "
            << optionalText(f.uniqueID) << ", default " << optionalText(f.defaultValue) << ", text "
            << optionalText(f.currentValue) << ", published " << f.isPublished << ", textField "
            << f.isTextField << "}";
}

ItemFields fieldsOf(const CGProjectItem& item) {
  return {item.typeName(),     item.name(),        item.uniqueID(),   item.defaultValue(),
          item.currentValue(), item.isPublished(), item.isTextField()};
}

// A filled record that the change-set rows start from.
const char* const kFilled =
    R"({"published":true,"type":"textField","displayName":"Lower Third","uniqueID":"i1",
        "defaultValue":"Default","text":"Current"})";
const ItemFields kFilledFields{"textField", "Lower_Third", "i1", "Default", "Current", true, true};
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
  EXPECT_EQ(fieldsOf(*CGProjectItem::createWithJSONDictionary(dict)), kFilledFields);
}

TEST(CGProjectItem, NormalizedNameReplacesOnlyU0020) {
  EXPECT_EQ(CGNormalizedName(" Lower  Third "), "_Lower__Third_");
  EXPECT_EQ(CGNormalizedName("a\tb\nc\u00a0d\u3000e"), "a\tb\nc\u00a0d\u3000e");
  EXPECT_EQ(CGNormalizedName(""), "");
}

// The text this client knows while its own writes are on their way: each row writes texts
// ("w:A"), lets some fail ("f:A", the write of A that is still waiting), or has the server report
// a text ("r:A"), and names the text currentValue() must give after each step. The server's text
// starts as "X".
struct EchoCase {
  const char* fault;
  std::vector<std::string> steps;
  std::vector<std::string> shown;
};

void PrintTo(const EchoCase& c, std::ostream* os) {
  *os << c.fault;
}

const EchoCase kEchoCases[] = {
    {"the report of a write is read as a change", {"w:A", "r:A"}, {"A", "A"}},
    {"a late report of an earlier write overwrites a later one",
     {"w:A", "w:B", "r:A", "r:B"},
     {"A", "B", "B", "B"}},
    {"another client's text is hidden behind our writes", {"w:A", "w:B", "r:Z"}, {"A", "B", "Z"}},
    {"the server's last report does not show once no write waits",
     {"w:A", "r:Z", "r:A"},
     {"A", "Z", "A"}},
    {"a refused write keeps showing", {"w:A", "f:A"}, {"A", "X"}},
    {"a refused write hides the one before it", {"w:A", "w:B", "f:B", "r:A"}, {"A", "B", "A", "A"}},
    {"the same text written twice is settled by its first report",
     {"w:A", "w:B", "w:A", "r:A", "r:B"},
     {"A", "B", "A", "A", "A"}},
};

class CGProjectItemEcho : public ::testing::TestWithParam<EchoCase> {};

TEST_P(CGProjectItemEcho, ShowsTheNewestUnreportedWriteElseTheServersText) {
  const auto& c = GetParam();
  CGProjectItem item;
  item.setCurrentValue("X");
  std::vector<std::pair<std::string, CGProjectItem::TextWrite>> waiting;
  std::vector<std::string> shown;
  for (const auto& step : c.steps) {
    const std::string text = step.substr(2);
    if (step[0] == 'w') {
      waiting.emplace_back(text, item.beginTextWrite(text));
    } else if (step[0] == 'f') {
      const auto it = std::find_if(waiting.begin(), waiting.end(),
                                   [&](const auto& w) { return w.first == text; });
      ASSERT_NE(it, waiting.end());
      item.textWriteFailed(it->second);
      waiting.erase(it);
    } else {
      item.updateWithDictionary(boost::json::object{{"text", text}});
    }
    shown.push_back(item.currentValue().value_or("(none)"));
  }
  EXPECT_EQ(shown, c.shown);
}

INSTANTIATE_TEST_SUITE_P(Rows, CGProjectItemEcho, ::testing::ValuesIn(kEchoCases));

}  // namespace
