#include "model/CGProjectItem.h"

#include <algorithm>

#include <boost/json/value.hpp>

namespace {

// The records come from the network: a key whose value is not of the documented JSON type is
// treated as if it were missing, so a malformed change set can never clear or corrupt a field.
std::optional<std::string> stringValue(const boost::json::object& object, const char* key) {
  const auto* value = object.if_contains(key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  const auto& s = value->get_string();
  return std::string(s.data(), s.size());
}

// "published" is a Boolean, but a loosely typed server may send 0/1: a number counts by its
// truth value. Anything else (null, string, object...) gives none: the field is left alone.
std::optional<bool> truthValue(const boost::json::object& object, const char* key) {
  const auto* value = object.if_contains(key);
  if (value == nullptr) return std::nullopt;
  if (value->is_bool()) return value->get_bool();
  if (value->is_int64()) return value->get_int64() != 0;
  if (value->is_uint64()) return value->get_uint64() != 0;
  if (value->is_double()) return value->get_double() != 0.0;
  return std::nullopt;
}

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
  if (auto published = truthValue(changes, "published")) setIsPublished(*published);
  if (auto type = stringValue(changes, "type")) setTypeName(std::move(type));
  if (auto displayName = stringValue(changes, "displayName")) {
    setName(CGNormalizedName(*displayName));
  }
  if (auto uniqueID = stringValue(changes, "uniqueID")) setUniqueID(std::move(uniqueID));
  if (auto defaultValue = stringValue(changes, "defaultValue")) {
    setDefaultValue(std::move(defaultValue));
  }
  if (auto text = stringValue(changes, "text")) setCurrentValue(std::move(text));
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
  const auto type = typeName();
  return type && *type == "textField";
}
