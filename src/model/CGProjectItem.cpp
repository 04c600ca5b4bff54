#include "model/CGProjectItem.h"

#include <algorithm>

#include <boost/json/value.hpp>

#include "platform/JsonText.h"

namespace {

boost::json::string orEmpty(const std::optional<std::string>& value) {
  return value ? boost::json::string(*value) : boost::json::string();
}

}  // namespace

std::string CGNormalizedName(const std::string& displayName) {
  std::string name = displayName;
  std::replace(name.begin(), name.end(), ' ', '_');
  return name;
}

std::shared_ptr<CGProjectItem> CGProjectItem::create() {
  return std::make_shared<CGProjectItem>();
}

std::shared_ptr<CGProjectItem> CGProjectItem::createWithJSONDictionary(
    const boost::json::object& record) {
  auto item = create();
  item->updateWithDictionary(record);
  return item;
}

void CGProjectItem::updateWithDictionary(const boost::json::object& changes) {
  if (auto published = didi::jsonTruthValue(changes, "published")) setIsPublished(*published);
  if (auto type = didi::jsonString(changes, "type")) setTypeName(std::move(type));
  if (auto displayName = didi::jsonString(changes, "displayName")) {
    setName(CGNormalizedName(*displayName));
  }
  if (auto uniqueID = didi::jsonString(changes, "uniqueID")) setUniqueID(std::move(uniqueID));
  if (auto defaultValue = didi::jsonString(changes, "defaultValue")) {
    setDefaultValue(std::move(defaultValue));
  }
  if (auto text = didi::jsonString(changes, "text")) setCurrentValue(std::move(text));
}

boost::json::object CGProjectItem::dictionaryRepresentation() const {
  boost::json::object record;
  record["published"] = isPublished();
  record["type"] = orEmpty(typeName());
  record["displayName"] = orEmpty(name());
  record["uniqueID"] = orEmpty(uniqueID());
  record["defaultValue"] = orEmpty(defaultValue());
  record["text"] = orEmpty(currentValue());
  return record;
}

bool CGProjectItem::isTextField() const {
  std::lock_guard lock(mutex_);
  return typeName_ && *typeName_ == "textField";
}
