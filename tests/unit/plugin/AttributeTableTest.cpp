// The attribute table on its own, built from plain entries: name order, the dictionaries, and
// the ordering of in-place updates against the install of a rebuilt table.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/json/serialize.hpp>

#include "PluginTestSupport.h"
#include "plugin/AttributeTable.h"

namespace json = boost::json;
using plugintest::item;
using plugintest::project;

namespace {
using Names = std::vector<std::string>;
}

// ---- the table alone, built from plain entries -----------------------------------------------

namespace {

AttributeTable::Entry textEntry(const std::string& name, const std::string& value = "") {
  return {name, AttributeTable::Kind::Value, "", value, nullptr, {}};
}

// A project entry "P" and a text entry "T" (field "T") over one record, as a rebuild reads them.
std::vector<AttributeTable::Entry> projectAndTextEntries(const std::shared_ptr<CGProject>& p) {
  using Kind = AttributeTable::Kind;
  return {{"P",
           Kind::Project,
           "Off",
           AttributeTable::currentValueOf(Kind::Project, p.get(), {}),
           p,
           {}},
          {"T", Kind::Text, "", AttributeTable::currentValueOf(Kind::Text, p.get(), "T"), p, "T"}};
}

}  // namespace

TEST(AttributeTableAlone, NamesIgnoreLetterCaseAndNamesEqualButForCaseKeepAFixedOrder) {
  AttributeTable table("Plugin");
  table.rebuild([] {
    std::vector<AttributeTable::Entry> entries;
    for (const char* name : {"b", "ab", "A", "c", "Ab", "a", "B"})
      entries.push_back(textEntry(name));
    return entries;
  });
  EXPECT_EQ(table.names(), (Names{"A", "a", "Ab", "ab", "B", "b", "c"}));
}

TEST(AttributeTableAlone, DictionaryHasPossibleValuesOnlyWhenTheEntryGivesThem) {
  AttributeTable table("Plugin");
  table.rebuild([] {
    return std::vector<AttributeTable::Entry>{
        {"P", AttributeTable::Kind::Project, "On", "Off", nullptr, {}}, textEntry("T", "x")};
  });
  EXPECT_EQ(json::serialize(*table.attributeDictionary("P")),
            R"({"attributeDisplayName":"P","attributeType":"MultipleValues",)"
            R"("attributeDirection":"Output","attributePossibleValues":["On","Off"],)"
            R"("attributeDefaultValue":"On","attributePluginName":"Plugin",)"
            R"("attributeCurrentValue":"Off"})");
  EXPECT_EQ(table.possibleValues("T"), std::nullopt);
  EXPECT_EQ(table.possibleValues("unknown"), std::optional<Names>(Names{}));
  EXPECT_EQ(table.type("unknown"), "Double");
}

// The rebuild read "Off"; the record then changed and its in-place update went into the table
// being replaced. Installing the reading as it was would bring the old state back.
TEST(AttributeTableAlone, InPlaceUpdateBetweenReadingAndInstallIsNotLostWhenTheTableIsInstalled) {
  auto record = project("R", "Stopped", true, {item("T", "old")});
  AttributeTable table("Plugin");
  const auto entries = [&] {
    auto e = projectAndTextEntries(record);
    e.push_back(textEntry("fixed", "f"));
    return e;
  };
  table.rebuild(entries);
  int held = 0;
  table.setInstallHook([&] {
    if (held++ > 0) return;
    record->setStatusString("Playing");
    record->publishedItemWithName("T")->setCurrentValue("new");
    EXPECT_EQ(table.updateInPlace("P", record.get()), std::optional<std::string>("On"));
    EXPECT_EQ(table.updateInPlace("T", record.get()), std::optional<std::string>("new"));
  });
  table.rebuild(entries);
  ASSERT_EQ(held, 1);
  EXPECT_EQ(table.currentValue("P"), "On");
  EXPECT_EQ(table.currentValue("T"), "new");
  EXPECT_EQ(table.currentValue("fixed"), "f");
  EXPECT_EQ(table.updateInPlace("absent", record.get()), std::nullopt);
  // An entry with no record, or showing another record, is not updated from this one.
  EXPECT_EQ(table.updateInPlace("fixed", record.get()), std::nullopt);
  const auto other = project("R", "Playing");
  EXPECT_EQ(table.updateInPlace("P", other.get()), std::nullopt);
}

// Host writes that end while a rebuild reads go into the table being replaced; their records
// may never show them (a refused write, a write through another record of the project) and
// the server's echo of a text the client already shows is no change. The new table replays
// them, in order with the reports of the same time: the last of them is what it shows.
TEST(AttributeTableAlone, HostWritesEndingWhileARebuildReadsAreReplayedInTheirOrder) {
  auto record = project("R", "Stopped", true, {item("T", "server")});
  AttributeTable table("Plugin");
  table.rebuild([&] { return projectAndTextEntries(record); });
  struct Case {
    const char* what;
    std::function<void()> during;
    const char* shown;
  };
  const std::vector<Case> cases{
      {"a write alone", [&] { table.hostWriteEnded("T", "written"); }, "written"},
      {"two writes, the later wins",
       [&] {
         table.hostWriteEnded("T", "first");
         table.hostWriteEnded("T", "second");
       },
       "second"},
      {"a report after the write",
       [&] {
         table.hostWriteEnded("T", "written");
         record->publishedItemWithName("T")->setCurrentValue("reported");
         (void)table.updateInPlace("T", record.get());
       },
       "reported"},
      {"a write after the report",
       [&] {
         record->publishedItemWithName("T")->setCurrentValue("reported");
         (void)table.updateInPlace("T", record.get());
         table.hostWriteEnded("T", "written");
       },
       "written"},
  };
  for (const auto& c : cases) {
    record->publishedItemWithName("T")->setCurrentValue("server");
    table.rebuild([&] { return projectAndTextEntries(record); });
    int held = 0;
    table.setInstallHook([&] {
      if (held++ == 0) c.during();
    });
    table.rebuild([&] { return projectAndTextEntries(record); });
    table.setInstallHook({});
    EXPECT_EQ(table.currentValue("T"), c.shown) << c.what;
    // A later rebuild reads the record again: nothing replayed is kept for it.
    table.rebuild([&] { return projectAndTextEntries(record); });
    EXPECT_EQ(table.currentValue("T"),
              record->publishedItemWithName("T")->currentValue().value_or(""))
        << c.what;
  }
}

// A report that leaves the value as the host reads it (a status report that leaves a project
// "On", the server's echo of a text the host wrote) tells nobody; one that changes it does.
TEST(AttributeTableAlone, InPlaceUpdateThatChangesNothingTheHostReadsReportsNothing) {
  auto record = project("R", "Playing");
  AttributeTable table("Plugin");
  table.rebuild([&] { return projectAndTextEntries(record); });
  EXPECT_EQ(table.updateInPlace("P", record.get()), std::nullopt);
  record->setStatusString("Stopped");
  EXPECT_EQ(table.updateInPlace("P", record.get()), std::optional<std::string>("Off"));
  EXPECT_EQ(table.updateInPlace("P", record.get()), std::nullopt);
  EXPECT_EQ(table.currentValue("P"), "Off");
}

// Two rebuilds overlapping: the one that began reading first finishes last. Its older reading
// must not replace the newer table.
TEST(AttributeTableAlone, RebuildThatBeganEarlierNeverReplacesTheTableOfOneThatBeganLater) {
  AttributeTable table("Plugin");
  int held = 0;
  table.setInstallHook([&] {
    if (held++ > 0) return;
    table.rebuild([] { return std::vector<AttributeTable::Entry>{textEntry("newer")}; });
  });
  table.rebuild([] { return std::vector<AttributeTable::Entry>{textEntry("older")}; });
  ASSERT_EQ(held, 2);
  EXPECT_EQ(table.names(), Names{"newer"});
}
