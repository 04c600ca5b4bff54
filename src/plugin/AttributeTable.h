#pragma once
// The attribute table the host lists and reads: one entry per attribute, each a dictionary of
// fixed keys plus a current value, and the project record (and field) each entry shows, which
// is also where a write to the entry goes. A rebuild replaces the whole table with one store;
// between rebuilds the table never gains or loses entries, but an entry's current value can
// change in place (a text the host wrote, a project's state or a field's text reported by the
// server).
//
// The table keeps plain records (a name, a kind, a default value, a current value) and makes
// the host's dictionaries only when one is asked for: a rebuild of a large show makes tens of
// thousands of entries, and almost none of their dictionaries is ever read whole.
//
// Threads: reads from any thread see one whole table. Rebuilds may run at once on several
// threads; the table that stays is the one whose reading of the source started last. An in-place
// update from the source (a project's state, a field's text) is ordered against the install of
// a rebuilt table, so that the table never shows a value older than its source's (see rebuild
// and updateInPlace).
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/json/object.hpp>

#include "platform/Atomic.h"

class CGProject;

class AttributeTable {
 public:
  // The kind of an entry fixes its type, its possible values and where its value comes from.
  enum class Kind : std::uint8_t {
    Project,  // "MultipleValues", "On"/"Off": whether its project plays
    Text,     // "Double": the text of its project's field
    Value,    // "Double": a value of the plug-in's own (the coming-next attribute)
  };

  // One entry as a rebuild describes it.
  struct Entry {
    std::string name;  // also its display name
    Kind kind = Kind::Value;
    std::string defaultValue;
    std::string currentValue;
    // The project record a project or text entry shows (kept alive while the entry exists),
    // and a text entry's field; a report from the server may change the value in place, and a
    // write to the entry goes to this record's project.
    std::shared_ptr<CGProject> project;
    std::string fieldName;
  };

  // What a write to an entry goes to.
  struct Target {
    Kind kind = Kind::Value;
    std::shared_ptr<CGProject> project;
    std::string fieldName;
  };

  // The value a project or text entry shows of its record: "On" while the project plays, else
  // "Off"; the text of the field's first published item ("" when there is none).
  static std::string currentValueOf(Kind kind, const CGProject* project,
                                    const std::string& fieldName);

  // `pluginName` goes into every entry's dictionary.
  explicit AttributeTable(std::string pluginName);
  AttributeTable(const AttributeTable&) = delete;
  AttributeTable& operator=(const AttributeTable&) = delete;

  // One rebuild: `readEntries` reads the source (later entries replace earlier ones of the same
  // name), then the new table is installed with one store, unless a rebuild that began later
  // has installed its own already. Never waits for anything but the short install lock.
  void rebuild(const std::function<std::vector<Entry>()>& readEntries);

  // The record of an entry changed: reads the entry's value again from `source` and stores it,
  // under the lock that orders this update against the install of a rebuilt table, so that
  // whichever of the two comes last shows the source's latest value. Returns the value stored when
  // it differs from what the entry showed; none when it is the same (nobody needs telling), when
  // the installed table has no such entry, or when its entry shows another record's value (e.g. a
  // second project of the same name) - a rebuild in flight reads the value itself.
  std::optional<std::string> updateInPlace(const std::string& name, const CGProject* source);
  // Where a write to the entry `name` goes; none when the installed table has no such entry.
  std::optional<Target> target(const std::string& name) const;
  // Sets an entry's current value as given, unordered against rebuilds (which read the source
  // again); no entry of that name: nothing. For values the host wrote or set from outside.
  void setCurrentValue(const std::string& name, const std::string& value);
  // The host is writing `value` to the entry `name`: until hostWriteEnded, an in-place update to
  // that same value (the source taking the written value while the write goes out) stores it
  // but reports nothing, since the write tells the host itself, once.
  void hostWriteBegan(const std::string& name, const std::string& value);
  // The write is done: sets the entry's value as written (setCurrentValue) and ends it.
  void hostWriteEnded(const std::string& name, const std::string& value);

  // Tests: runs in every rebuild after it has read the source and before it installs its table,
  // so that a test can make an in-place update arrive exactly there.
  void setInstallHook(std::function<void()> hook) { installHook_.store(std::move(hook)); }

  // ---- reads (any thread) ------------------------------------------------------------------
  // The names in ascending order, ignoring letter case (names equal but for case keep a fixed,
  // byte-wise order). Empty before the first rebuild.
  std::vector<std::string> names() const;
  std::size_t size() const;
  // An unknown name gives "" ("Double" for the type, an empty list for the possible values);
  // an entry without possible values gives none.
  std::string displayName(const std::string& name) const;
  std::string type(const std::string& name) const;
  std::string defaultValue(const std::string& name) const;
  std::string direction(const std::string& name) const;
  std::optional<std::vector<std::string>> possibleValues(const std::string& name) const;
  std::string currentValue(const std::string& name) const;
  // The whole dictionary of one entry, current value included; none for an unknown name.
  std::optional<boost::json::object> attributeDictionary(const std::string& name) const;

 private:
  struct Attribute {
    std::string name;
    Kind kind = Kind::Value;
    std::string defaultValue;
    std::shared_ptr<CGProject> project;
    std::string fieldName;
    // The one field that changes after the install: guarded by valuesMutex_.
    mutable std::string currentValue;
  };
  // Immutable once installed, but for the current values.
  struct Table {
    std::vector<Attribute> attributes;                           // in names() order
    std::unordered_map<std::string_view, std::uint32_t> byName;  // views of attributes' names
    const Attribute* find(const std::string& name) const;
  };
  struct Installed {
    std::uint64_t generation = 0;
    std::shared_ptr<const Table> table;
  };

  static std::shared_ptr<Table> makeTable(std::vector<Entry> entries);
  std::shared_ptr<const Table> installedTable() const;

  const std::string pluginName_;
  didi::Atomic<Installed> installed_;
  std::atomic<std::uint64_t> nextRebuildGeneration_{0};
  // Guards the current values of every table, orders the install of a rebuilt table against
  // in-place updates from the records, and counts those updates. Held only for short work that
  // neither waits nor calls out.
  mutable std::mutex valuesMutex_;
  std::uint64_t inPlaceUpdates_ = 0;  // valuesMutex_
  // Host writes under way: entry name and value (a few at most).
  std::vector<std::pair<std::string, std::string>> hostWrites_;  // valuesMutex_
  // The in-place changes made while rebuilds read the source, in order, each numbered by the
  // count above: a rebuild that read before them replays them over its table (see rebuild).
  // A host write brings its value; a report (no value) is read again from its record. Kept
  // only while a rebuild that has not seen them is under way.
  struct Change {
    std::uint64_t number = 0;
    std::string name;
    std::optional<std::string> written;
  };
  std::vector<Change> changesDuringRebuilds_;        // valuesMutex_
  std::vector<std::uint64_t> rebuildsReadingSince_;  // valuesMutex_: each one's count seen
  void noteChangeLocked(const std::string& name, std::optional<std::string> written);
  didi::Atomic<std::function<void()>> installHook_;
};
