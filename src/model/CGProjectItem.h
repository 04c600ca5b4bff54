#pragma once
// One item of a CG server project, as the server's item record describes it. Shared by
// reference; every field can be read and written from any thread (strings are replaced whole).
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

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
  OptString currentValue() const { return get(currentValue_); }
  void setCurrentValue(OptString v) { set(currentValue_, std::move(v)); }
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
  OptString currentValue_;  // mutex_
  std::atomic<bool> isPublished_{false};
};

// Each U+0020 space becomes "_"; nothing else changes.
std::string CGNormalizedName(const std::string& displayName);
