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
  // The text the server reports ("text" of updateWithDictionary): the field's text from now on,
  // unless this client's writes are still unreported. The report of a text this client wrote
  // (the server's echo) settles that write and every older one. A report of any other text came
  // before the echoes still awaited (the server reports in the order it takes texts), so it is
  // kept as the server's text but changes nothing currentValue() gives while writes wait: a
  // late report never brings back a text the client has replaced.
  void setCurrentValue(OptString v);

  // A write of the field's text that this client is sending: currentValue() gives it from now
  // until the server's report settles it, or until textWriteFailed() withdraws it.
  using TextWrite = std::uint64_t;
  TextWrite beginTextWrite(std::string text);
  // The server took the write (its reply came back).
  void textWriteAcknowledged(TextWrite write);
  // The server did not take the write (refused, no answer): it no longer counts.
  void textWriteFailed(TextWrite write);
  // A moment in the order of this process's writes and acknowledgements; a refresh of the items
  // notes it before its request goes out.
  static std::uint64_t textWriteClock();
  // This record replaces `previous` (a refresh of the project's items, whose request went out
  // at `asOf`): it takes over the writes still unreported there (sharing them, so that a write
  // under way settles here too) and reads its own text as a report of them. Writes the server
  // had acknowledged before the refresh asked are settled by it whatever its text: the server's
  // text it read is at least as new as they are.
  void takeOverTextWrites(const CGProjectItem& previous, std::uint64_t asOf);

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
  // This client's writes whose reports have not come back; none until the first write.
  struct TextWrites;
  std::shared_ptr<TextWrites> textWrites_;  // mutex_
  std::shared_ptr<TextWrites> textWrites() const;
  std::atomic<bool> isPublished_{false};
};

// Each U+0020 space becomes "_"; nothing else changes.
std::string CGNormalizedName(const std::string& displayName);
