// The update events read into typed changes: every well-formed event of both channels, and
// every malformed one (a missing or wrongly typed "type", "kind", "uniqueIDs", "changes" or
// "itemUniqueID", an unknown type or kind) giving no change at all, so it is ignored.
#include "client/UpdateEventDecoder.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

namespace {

using Decoder = UpdateEventDecoder;
using ListChange = Decoder::ProjectListChange;
using Status = Decoder::StatusChange;
using Published = Decoder::PublishedChange;
using Properties = Decoder::ProjectPropertyChanges;
using Item = Decoder::ItemPropertyChange;

// Parses the text and returns its top-level object; every event in the tables below is an object.
boost::json::object event(const char* json) {
  return boost::json::parse(json).as_object();
}

// The two flags are, in order, removesProjects and insertsProjects; removal sets only the first,
// insertion only the second and replacement both.
ListChange removal(std::vector<std::string> ids) {
  return {true, false, std::move(ids)};
}
ListChange insertion(std::vector<std::string> ids) {
  return {false, true, std::move(ids)};
}
ListChange replacement(std::vector<std::string> ids) {
  return {true, true, std::move(ids)};
}

// Text for a failed expectation, e.g. replacement({"b2"}) gives "remove" then "+insert" then "
// b2", so "remove+insert b2"; no change gives "none".
std::string describe(const std::optional<ListChange>& change) {
  if (!change) return "none";
  std::string text = change->removesProjects ? "remove" : "";
  if (change->insertsProjects) text += text.empty() ? "insert" : "+insert";
  for (const auto& id : change->uniqueIDs) text += " " + id;
  return text;
}

// An item change prints its ID and serialised changes, e.g. "item t1 {\"text\":\"x\"}"; property
// changes print in their order, so Published{false} then Status{"Paused"} gives "properties
// unpublished status=Paused", and a cleared status prints "status=(none)".
std::string describe(const std::optional<Decoder::ProjectChange>& change) {
  if (!change) return "none";
  if (const auto* item = std::get_if<Item>(&*change)) {
    return "item " + item->itemUniqueID + " " + boost::json::serialize(item->changes);
  }
  std::string text = "properties";
  for (const auto& property : std::get<Properties>(*change).changes) {
    if (const auto* status = std::get_if<Status>(&property)) {
      text += " status=" + status->status.value_or("(none)");
    } else {
      text += std::get<Published>(property).published ? " published" : " unpublished";
    }
  }
  return text;
}

// A std::nullopt in `expected` means the decoder gives no change, so the event is ignored.
struct GeneralCase {
  const char* name;
  const char* event;
  std::optional<ListChange> expected;
};

// "setting" decodes as an insertion and "replacement" sets both flags; IDs that are not strings
// drop out with the others' order kept, and a list left with no string IDs gives nothing, like an
// empty array. Each decoder takes only its own channel's type, so "project property" gives nothing
// here.
TEST(UpdateEventDecoder, GeneralEventsGiveListChangesAndMalformedOnesNothing) {
  const GeneralCase cases[] = {
      {"insertion", R"({"type":"project","kind":"insertion","uniqueIDs":["e5","d4"]})",
       insertion({"e5", "d4"})},
      {"setting inserts", R"({"type":"project","kind":"setting","uniqueIDs":["a1"]})",
       insertion({"a1"})},
      {"replacement removes, then inserts",
       R"({"type":"project","kind":"replacement","uniqueIDs":["b2"]})", replacement({"b2"})},
      {"removal", R"({"type":"project","kind":"removal","uniqueIDs":["a1","c3"]})",
       removal({"a1", "c3"})},
      {"IDs that are not strings are skipped",
       R"({"type":"project","kind":"removal","uniqueIDs":["a1",5,null,{"id":"x"},"b2"]})",
       removal({"a1", "b2"})},
      {"other keys do not matter",
       R"({"type":"project","kind":"insertion","uniqueIDs":["a1"],"extra":true})",
       insertion({"a1"})},
      {"no type", R"({"kind":"removal","uniqueIDs":["a1"]})", std::nullopt},
      {"type not a string", R"({"type":42,"kind":"removal","uniqueIDs":["a1"]})", std::nullopt},
      {"type null", R"({"type":null,"kind":"removal","uniqueIDs":["a1"]})", std::nullopt},
      {"a project channel's type", R"({"type":"project property","changes":{"status":"Playing"}})",
       std::nullopt},
      {"unknown type", R"({"type":"projects","kind":"removal","uniqueIDs":["a1"]})", std::nullopt},
      {"no kind", R"({"type":"project","uniqueIDs":["a1"]})", std::nullopt},
      {"kind not a string", R"({"type":"project","kind":["removal"],"uniqueIDs":["a1"]})",
       std::nullopt},
      {"unknown kind", R"({"type":"project","kind":"rename","uniqueIDs":["a1"]})", std::nullopt},
      {"kinds are case-sensitive", R"({"type":"project","kind":"Removal","uniqueIDs":["a1"]})",
       std::nullopt},
      {"no uniqueIDs", R"({"type":"project","kind":"insertion"})", std::nullopt},
      {"uniqueIDs a string", R"({"type":"project","kind":"removal","uniqueIDs":"a1"})",
       std::nullopt},
      {"uniqueIDs an object", R"({"type":"project","kind":"removal","uniqueIDs":{"0":"a1"}})",
       std::nullopt},
      {"uniqueIDs empty", R"({"type":"project","kind":"insertion","uniqueIDs":[]})", std::nullopt},
      {"no ID a string", R"({"type":"project","kind":"replacement","uniqueIDs":[1,2,true]})",
       std::nullopt},
      {"empty event", "{}", std::nullopt},
  };
  // All rows run in one test, so SCOPED_TRACE names the row behind any failure and the streamed
  // describe shows what was actually decoded.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto decoded = Decoder::decodeGeneralEvent(event(c.event));
    EXPECT_EQ(decoded, c.expected) << describe(decoded);
  }
}

// A std::nullopt in `expected` means the event decodes to no change of either kind.
struct ProjectCase {
  const char* name;
  const char* event;
  std::optional<Decoder::ProjectChange> expected;
};

// An unusable published value is dropped alone, so beside a valid status only the status remains,
// while by itself it leaves no change and the event gives nothing rather than an empty list;
// properties keep the event's key order, a null status clears it, and an item's changes are taken
// as one whole object, an empty one included.
TEST(UpdateEventDecoder, ProjectEventsGiveProjectChangesAndMalformedOnesNothing) {
  const ProjectCase cases[] = {
      {"status", R"({"type":"project property","changes":{"status":"Playing"}})",
       Properties{{Status{"Playing"}}}},
      {"status cleared", R"({"type":"project property","changes":{"status":null}})",
       Properties{{Status{std::nullopt}}}},
      {"published", R"({"type":"project property","changes":{"published":true}})",
       Properties{{Published{true}}}},
      {"published as a number", R"({"type":"project property","changes":{"published":1}})",
       Properties{{Published{true}}}},
      {"unpublished as zero", R"({"type":"project property","changes":{"published":0}})",
       Properties{{Published{false}}}},
      // A published flag that is no Boolean and no number is skipped: it must not unpublish.
      {"published neither Boolean nor number",
       R"({"type":"project property","changes":{"published":"yes"}})", std::nullopt},
      {"published null", R"({"type":"project property","changes":{"published":null}})",
       std::nullopt},
      {"published of the wrong kind beside a status",
       R"({"type":"project property","changes":{"published":[true],"status":"Playing"}})",
       Properties{{Status{"Playing"}}}},
      {"both, in the event's order",
       R"({"type":"project property","changes":{"published":false,"status":"Paused"}})",
       Properties{{Published{false}, Status{"Paused"}}}},
      {"other keys are left out",
       R"({"type":"project property","changes":{"colour":"red","status":"Stopped"}})",
       Properties{{Status{"Stopped"}}}},
      {"item property", R"({"type":"item property","itemUniqueID":"t1","changes":{"text":"x"}})",
       Item{"t1", boost::json::object{{"text", "x"}}}},
      {"item property with no changes",
       R"({"type":"item property","itemUniqueID":"t1","changes":{}})", Item{"t1", {}}},
      {"no type", R"({"changes":{"status":"Playing"}})", std::nullopt},
      {"type not a string", R"({"type":7,"changes":{"status":"Playing"}})", std::nullopt},
      {"the general channel's type", R"({"type":"project","kind":"removal","uniqueIDs":["a1"]})",
       std::nullopt},
      {"unknown type", R"({"type":"project status","changes":{"status":"Playing"}})", std::nullopt},
      {"no changes", R"({"type":"project property"})", std::nullopt},
      {"changes a string", R"({"type":"project property","changes":"status"})", std::nullopt},
      {"changes an array", R"({"type":"project property","changes":[{"status":"Playing"}]})",
       std::nullopt},
      {"only unknown keys", R"({"type":"project property","changes":{"colour":"red"}})",
       std::nullopt},
      {"status neither string nor null", R"({"type":"project property","changes":{"status":3}})",
       std::nullopt},
      {"item without itemUniqueID", R"({"type":"item property","changes":{"text":"x"}})",
       std::nullopt},
      {"itemUniqueID not a string",
       R"({"type":"item property","itemUniqueID":12,"changes":{"text":"x"}})", std::nullopt},
      {"item without changes", R"({"type":"item property","itemUniqueID":"t1"})", std::nullopt},
      {"item changes not an object",
       R"({"type":"item property","itemUniqueID":"t1","changes":"text"})", std::nullopt},
      {"empty event", "{}", std::nullopt},
  };
  // Same loop as for general events, run through decodeProjectEvent, each row traced by its name.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto decoded = Decoder::decodeProjectEvent(event(c.event));
    EXPECT_EQ(decoded, c.expected) << describe(decoded);
  }
}

}  // namespace
