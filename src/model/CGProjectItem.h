#pragma once
// One item of a CG server project, as the server's item record describes it. Shared by
// reference; every field can be read and written from any thread (strings are replaced whole).
#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include <boost/json/object.hpp>

#include "platform/Atomic.h"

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

  OptString typeName() const { return typeName_.load(); }
  void setTypeName(OptString v) { typeName_.store(std::move(v)); }
  OptString name() const { return name_.load(); }
  void setName(OptString v) { name_.store(std::move(v)); }
  OptString uniqueID() const { return uniqueID_.load(); }
  void setUniqueID(OptString v) { uniqueID_.store(std::move(v)); }
  OptString defaultValue() const { return defaultValue_.load(); }
  void setDefaultValue(OptString v) { defaultValue_.store(std::move(v)); }
  OptString currentValue() const { return currentValue_.load(); }
  void setCurrentValue(OptString v) { currentValue_.store(std::move(v)); }
  bool isPublished() const { return isPublished_.load(); }
  void setIsPublished(bool v) { isPublished_.store(v); }

 private:
  didi::Atomic<OptString> typeName_;
  didi::Atomic<OptString> name_;
  didi::Atomic<OptString> uniqueID_;
  didi::Atomic<OptString> defaultValue_;
  didi::Atomic<OptString> currentValue_;
  std::atomic<bool> isPublished_{false};
};

// Each U+0020 space becomes "_"; nothing else changes.
std::string CGNormalizedName(const std::string& displayName);
