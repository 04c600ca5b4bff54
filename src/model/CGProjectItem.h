#pragma once
// One item of a CG server project, as the server's item record describes it. Shared by
// reference; every field can be read and written from any thread (strings are replaced whole).
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/json/object.hpp>

class CGProjectItem {
 public:
  using OptString = std::optional<std::string>;

  CGProjectItem() = default;  // init: all strings absent, not published
  static std::shared_ptr<CGProjectItem> create();
  // initWithJSONDictionary:
  static std::shared_ptr<CGProjectItem> createWithJSONDictionary(const boost::json::object& record);

  // Applies every key of the item record that is present with the right JSON type: a missing
  // key, a null, or a value of another type leaves its field unchanged. "displayName" has each
  // space replaced by "_". "published" counts by its truth value (a number counts too).
  void updateWithDictionary(const boost::json::object& changes);
  // Every key present; absent strings as "".
  boost::json::object dictionaryRepresentation() const;
  // typeName is exactly "textField".
  bool isTextField() const;

  OptString typeName() const { return get(typeName_); }
  void setTypeName(OptString v) { set(typeName_, std::move(v)); }
  OptString name() const { return get(name_); }
  void setName(OptString v) { set(name_, std::move(v)); }
  OptString uniqueID() const { return get(uniqueID_); }
  void setUniqueID(OptString v) { set(uniqueID_, std::move(v)); }
  OptString defaultValue() const { return get(defaultValue_); }
  void setDefaultValue(OptString v) { set(defaultValue_, std::move(v)); }
  // The field's text as this client knows it: the newest text it has written whose report has
  // not come back from the server yet, else the text the server last reported.
  OptString currentValue() const;
  // The text the server reports ("text" of updateWithDictionary): the field's text from now on.
  // A report of a text this client wrote (the server's echo) settles that write and every older
  // one; while newer writes are still unreported it is stale and changes nothing that
  // currentValue() gives, so a late echo never brings back a text the client has replaced. Any
  // other text (another client's, or one the server changed) ends every write still waiting.
  void setCurrentValue(OptString v);

  // A write of the field's text that this client is sending: currentValue() gives it from now
  // until the server's report settles it, or until textWriteFailed() withdraws it.
  using TextWrite = std::uint64_t;
  TextWrite beginTextWrite(std::string text);
  // The server did not take the write (refused, no answer): it no longer counts.
  void textWriteFailed(TextWrite write);
  bool isPublished() const { return isPublished_.load(); }
  void setIsPublished(bool v) { isPublished_.store(v); }

 private:
  // One lock for the item's strings rather than one per string: a show holds tens of thousands
  // of items, and a lock per field was most of an item's size. A reader gets its own copy; a
  // replaced value is destroyed outside the lock.
  OptString get(const OptString& field) const {
    std::lock_guard lock(mutex_);
    return field;
  }
  void set(OptString& field, OptString value) {
    {
      std::lock_guard lock(mutex_);
      std::swap(field, value);
    }
  }

  mutable std::mutex mutex_;
  OptString typeName_;      // mutex_
  OptString name_;          // mutex_
  OptString uniqueID_;      // mutex_
  OptString defaultValue_;  // mutex_
  OptString currentValue_;  // mutex_: the server's last report
  // This client's writes whose reports have not come back, oldest first; usually empty.
  std::vector<std::pair<TextWrite, std::string>> unreportedWrites_;  // mutex_
  std::atomic<bool> isPublished_{false};
};

// Each U+0020 space becomes "_"; nothing else changes.
std::string CGNormalizedName(const std::string& displayName);
