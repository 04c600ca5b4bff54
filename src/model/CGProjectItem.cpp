/*
 * Reads and writes the server's item records and tracks this client's unreported text writes, so
 * that currentValue() shows a written text until the server echoes it. beginTextWrite() queues a
 * write. textWriteAcknowledged() stamps it when the reply comes. setCurrentValue() settles writes
 * when their echo arrives, and textWriteFailed() withdraws one. takeOverTextWrites() hands the
 * pending list to the record that replaces this one on a refresh. Every lock order takes the
 * record's mutex_ before the write list's own mutex.
 */
#include "model/CGProjectItem.h"

#include <algorithm>
#include <mutex>
#include <vector>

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

// ---- this client's text writes -------------------------------------------------------------

namespace {
// One process-wide counter supplies both write ids and acknowledgement stamps, so a stamp can be
// compared with the asOf value that textWriteClock() returned. It is pre-incremented, so 0 is
// never used and can mean "no reply".
std::atomic<std::uint64_t> textWriteClock_{0};
}

// The writes of one field still awaiting their reports, oldest first (usually one or none).
// Shared by the field's records across a refresh; its lock is taken after the record's.
struct CGProjectItem::TextWrites {
  struct Write {
    TextWrite id = 0;
    std::string text;
    std::uint64_t acknowledgedAt = 0;  // 0: no reply yet
  };
  std::mutex mutex;
  std::vector<Write> writes;  // mutex

  // The server reports `text`: the oldest write of it that waits, and every older one, are
  // settled (the server reports in the order it takes texts, so a text written twice is
  // reported for its first write first). Another text settles none of them (mutex held).
  void settle(const std::string& text) {
    // With pending writes "A", "B", "A", a report of "A" removes only the first one. A report of
    // "B" removes the first "A" and "B", leaving the last "A".
    const auto echoed =
        std::find_if(writes.begin(), writes.end(), [&](const Write& w) { return w.text == text; });
    if (echoed != writes.end()) writes.erase(writes.begin(), echoed + 1);
  }
  void erase(TextWrite id) {
    std::lock_guard lock(mutex);
    std::erase_if(writes, [&](const Write& w) { return w.id == id; });
  }
};

// Returns its own reference, so the caller can keep using the list after mutex_ is released.
std::shared_ptr<CGProjectItem::TextWrites> CGProjectItem::textWrites() const {
  std::lock_guard lock(mutex_);
  return textWrites_;
}

CGProjectItem::OptString CGProjectItem::currentValue() const {
  std::lock_guard lock(mutex_);
  if (textWrites_) {
    std::lock_guard writesLock(textWrites_->mutex);
    // The newest pending write wins over the server's report: with "A" then "B" pending, this
    // gives "B".
    if (!textWrites_->writes.empty()) return textWrites_->writes.back().text;
  }
  return currentValue_;
}

void CGProjectItem::setCurrentValue(OptString v) {
  std::lock_guard lock(mutex_);
  std::swap(currentValue_, v);
  // An absent report is stored but settles no write.
  if (textWrites_ && currentValue_) {
    std::lock_guard writesLock(textWrites_->mutex);
    textWrites_->settle(*currentValue_);
  }
}

CGProjectItem::TextWrite CGProjectItem::beginTextWrite(std::string text) {
  const TextWrite id = ++textWriteClock_;
  std::shared_ptr<TextWrites> writes;
  {
    std::lock_guard lock(mutex_);
    // The list is created on the first write only; items never written keep it null.
    if (!textWrites_) textWrites_ = std::make_shared<TextWrites>();
    writes = textWrites_;
  }
  std::lock_guard lock(writes->mutex);
  writes->writes.push_back({id, std::move(text), 0});
  return id;
}

void CGProjectItem::textWriteAcknowledged(TextWrite write) {
  const auto writes = textWrites();
  if (!writes) return;
  // An acknowledgement for an id already settled or withdrawn matches nothing and changes nothing.
  const std::uint64_t now = ++textWriteClock_;
  std::lock_guard lock(writes->mutex);
  for (auto& w : writes->writes) {
    if (w.id == write) w.acknowledgedAt = now;
  }
}

void CGProjectItem::textWriteFailed(TextWrite write) {
  if (const auto writes = textWrites()) writes->erase(write);
}

std::uint64_t CGProjectItem::textWriteClock() {
  return textWriteClock_.load();
}

void CGProjectItem::takeOverTextWrites(const CGProjectItem& previous, std::uint64_t asOf) {
  const auto writes = previous.textWrites();
  if (!writes) return;
  std::lock_guard lock(mutex_);
  // The list is shared, not copied, so a later acknowledgement or failure reported against the old
  // record's write id also reaches this record.
  textWrites_ = writes;
  std::lock_guard writesLock(writes->mutex);
  if (currentValue_) writes->settle(*currentValue_);
  // With asOf 10, a write acknowledged at 8 is dropped. One acknowledged at 12, or not yet
  // acknowledged (0), stays pending.
  std::erase_if(writes->writes, [&](const TextWrites::Write& w) {
    return w.acknowledgedAt != 0 && w.acknowledgedAt <= asOf;
  });
}

// This is a literal comparison, so "TextField" or an absent type gives false.
bool CGProjectItem::isTextField() const {
  std::lock_guard lock(mutex_);
  return typeName_ && *typeName_ == "textField";
}
