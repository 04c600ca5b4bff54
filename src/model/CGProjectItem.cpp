#include "model/CGProjectItem.h"

#include <algorithm>
#include <iterator>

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

CGProjectItem::OptString CGProjectItem::currentValue() const {
  std::lock_guard lock(mutex_);
  if (!unreportedWrites_.empty()) return unreportedWrites_.back().second;
  return currentValue_;
}

void CGProjectItem::setCurrentValue(OptString v) {
  std::vector<std::pair<TextWrite, std::string>> settled;
  {
    std::lock_guard lock(mutex_);
    std::swap(currentValue_, v);
    // The echo of one of our writes settles it and the writes before it; any other text ends
    // them all (the server's text is what counts from now on).
    auto echoed = unreportedWrites_.end();
    if (currentValue_) {
      echoed = std::find_if(unreportedWrites_.begin(), unreportedWrites_.end(),
                            [&](const auto& write) { return write.second == *currentValue_; });
    }
    if (echoed == unreportedWrites_.end()) {
      settled.swap(unreportedWrites_);
    } else {
      settled.assign(std::make_move_iterator(unreportedWrites_.begin()),
                     std::make_move_iterator(echoed + 1));
      unreportedWrites_.erase(unreportedWrites_.begin(), echoed + 1);
    }
  }
}

CGProjectItem::TextWrite CGProjectItem::beginTextWrite(std::string text) {
  static std::atomic<TextWrite> nextWrite{0};
  const TextWrite write = ++nextWrite;
  std::lock_guard lock(mutex_);
  unreportedWrites_.emplace_back(write, std::move(text));
  return write;
}

void CGProjectItem::textWriteFailed(TextWrite write) {
  std::lock_guard lock(mutex_);
  std::erase_if(unreportedWrites_, [&](const auto& w) { return w.first == write; });
}

bool CGProjectItem::isTextField() const {
  std::lock_guard lock(mutex_);
  return typeName_ && *typeName_ == "textField";
}
