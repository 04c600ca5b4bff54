#pragma once
// The attribute table the host lists, reads and writes: one entry per attribute, each a
// dictionary of fixed keys plus a current value. A rebuild replaces the whole table with one
// store; between rebuilds the table never gains or loses entries, but an entry's current value
// can change in place (a text the host wrote, a project's state reported by the server).
//
// Threads: reads from any thread see one whole table. Rebuilds may run at once on several
// threads; the table that stays is the one whose reading of the source started last. An in-place
// update of a project's state is ordered against the install of a rebuilt table, so that the
// table never shows a state older than its source's (see rebuild and updateInPlace).
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/json/object.hpp>

#include "platform/Atomic.h"

class AttributeTable {
 public:
  // One entry as a rebuild describes it.
  struct Entry {
    std::string name;  // also its display name
    std::string type;  // "MultipleValues" or "Double"
    // None: the entry has no "attributePossibleValues" key at all.
    std::optional<std::vector<std::string>> possibleValues;
    std::string defaultValue;
    std::string currentValue;
    // Set for an entry whose current value an in-place update may change while the rebuild runs
    // (a project's state): reads that value again from its source. Called with the install lock
    // held, so it must be short and must not call back into the table.
    std::function<std::string()> currentValueNow;
  };

  // `pluginName` goes into every entry's dictionary.
  explicit AttributeTable(std::string pluginName);
  AttributeTable(const AttributeTable&) = delete;
  AttributeTable& operator=(const AttributeTable&) = delete;

  // One rebuild: `readEntries` reads the source (later entries replace earlier ones of the same
  // name), then the new table is installed with one store, unless a rebuild that began later
  // has installed its own already. Never waits for anything but the short install lock.
  void rebuild(const std::function<std::vector<Entry>()>& readEntries);

  // A project's state changed at its source: stores currentValueNow() in the entry, read under
  // the lock that orders this update against the install of a rebuilt table, so that whichever
  // of the two comes last shows the source's latest state. The value stored, or none when the
  // installed table has no such entry (a rebuild in flight reads the state itself).
  std::optional<std::string> updateInPlace(const std::string& name,
                                           const std::function<std::string()>& currentValueNow);
  // Sets an entry's current value as given, unordered against rebuilds (which read the source
  // again); no entry of that name: nothing. For values the host wrote or set from outside.
  void setCurrentValue(const std::string& name, const std::string& value);

  // Tests: runs in every rebuild after it has read the source and before it installs its table,
  // so that a test can make an in-place update arrive exactly there.
  void setInstallHook(std::function<void()> hook) { installHook_.store(std::move(hook)); }

  // ---- reads (any thread) ------------------------------------------------------------------
  // The names in ascending order, ignoring letter case (names equal but for case keep a fixed,
  // byte-wise order). Empty before the first rebuild.
  std::vector<std::string> names() const;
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
  // Everything but the current value is fixed when the entry is built; the current value can be
  // changed in place while readers and a concurrent rebuild look at the same entry.
  struct Attribute {
    boost::json::object fixed;  // every key of the dictionary except "attributeCurrentValue"
    didi::Atomic<std::string> currentValue;
  };
  using Attributes = std::unordered_map<std::string, std::shared_ptr<Attribute>>;
  struct Installed {
    std::uint64_t generation = 0;
    std::shared_ptr<const Attributes> table;
    // The names in names() order, sorted once when the table is built.
    std::shared_ptr<const std::vector<std::string>> sortedNames;
  };

  std::shared_ptr<Attribute> makeAttribute(const Entry& entry) const;
  std::shared_ptr<Attribute> attributeNamed(const std::string& name) const;
  std::string fixedString(const std::string& name, const char* key,
                          const std::string& fallback) const;

  const std::string pluginName_;
  didi::Atomic<Installed> installed_;
  std::atomic<std::uint64_t> nextRebuildGeneration_{0};
  // Orders the install of a rebuilt table against in-place updates of project states, and
  // counts those updates. Held only for short work that neither waits nor calls out.
  std::mutex tableInstallMutex_;
  std::uint64_t inPlaceUpdates_ = 0;  // tableInstallMutex_
  didi::Atomic<std::function<void()>> installHook_;
};
