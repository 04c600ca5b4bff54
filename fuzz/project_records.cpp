// Project and item records from JSON as the server sends them: whole records, partial change
// sets applied to existing records, item lists, and the records written back.
#include <cstddef>
#include <cstdint>

#include <boost/json/serialize.hpp>

#include "fuzz/support/FuzzSupport.h"
#include "model/CGProject.h"
#include "model/CGProjectItem.h"

// An object input is read both as a project record and as an item record, and each is then updated
// with that same record. An array input is read as an item list.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto value = fuzz::anyJSON(fuzz::text(data, size));
  if (!value) return 0;
  auto project = CGProject::create();
  if (value->is_object()) {
    const auto& record = value->get_object();
    auto fromRecord = CGProject::createWithJSONDictionary(record);
    // Applies the full record again as a change set to the object built from it.
    fromRecord->updateWithDictionary(record);
    auto item = CGProjectItem::createWithJSONDictionary(record);
    item->updateWithDictionary(record);
    (void)boost::json::serialize(fromRecord->dictionaryRepresentation());
    (void)boost::json::serialize(item->dictionaryRepresentation());
    // The item list is applied only when "items" holds an array.
    if (const auto* items = record.if_contains("items"); items && items->is_array()) {
      fromRecord->setItemsDictionaries(items->get_array());
    }
    // Looks up a published item under the project's own name, when it has one.
    if (auto name = fromRecord->name()) (void)fromRecord->publishedItemWithName(*name);
    // The checks below run on the record-built project. For an array input they run on the project
    // given that item list.
    project = fromRecord;
  } else if (value->is_array()) {
    project->setItemsDictionaries(value->get_array());
    for (const auto& element : value->get_array()) {
      if (element.is_object()) (void)CGProject::createWithJSONDictionary(element.get_object());
    }
  }
  // Every published item that has an ID must be found again by that ID in the same project.
  for (const auto& item : *project->publishedItems()) {
    if (const auto id = item->uniqueID()) {
      if (project->itemWithUniqueID(*id) == nullptr) __builtin_trap();
    }
    if (const auto name = item->name(); name && name->find(' ') != std::string::npos) {
      __builtin_trap();  // stored names never hold a space
    }
  }
  (void)boost::json::serialize(project->dictionaryRepresentation());
  return 0;
}
