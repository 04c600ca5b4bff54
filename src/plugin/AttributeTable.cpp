#include "plugin/AttributeTable.h"

#include <algorithm>
#include <utility>

#include <boost/json/array.hpp>
#include <boost/json/string.hpp>

#include "model/CGProject.h"

namespace json = boost::json;

namespace {

constexpr const char* kDisplayNameKey = "attributeDisplayName";
constexpr const char* kTypeKey = "attributeType";
constexpr const char* kDirectionKey = "attributeDirection";
constexpr const char* kPossibleValuesKey = "attributePossibleValues";
constexpr const char* kDefaultValueKey = "attributeDefaultValue";
constexpr const char* kCurrentValueKey = "attributeCurrentValue";
constexpr const char* kPluginNameKey = "attributePluginName";

constexpr const char* kMultipleValues = "MultipleValues";
constexpr const char* kDouble = "Double";
constexpr const char* kOutput = "Output";
constexpr const char* kOn = "On";
constexpr const char* kOff = "Off";

const char* typeOf(AttributeTable::Kind kind) {
  return kind == AttributeTable::Kind::Project ? kMultipleValues : kDouble;
}

char asciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Ascending, ignoring letter case; names equal but for case keep a fixed (byte-wise) order.
bool caseInsensitiveLess(const std::string& a, const std::string& b) {
  const auto n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const char ca = asciiLower(a[i]);
    const char cb = asciiLower(b[i]);
    if (ca != cb) return static_cast<unsigned char>(ca) < static_cast<unsigned char>(cb);
  }
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

}  // namespace

AttributeTable::AttributeTable(std::string pluginName) : pluginName_(std::move(pluginName)) {
  installed_.store(Installed{0, std::make_shared<const Table>()});
}

std::string AttributeTable::currentValueOf(Kind kind, const CGProject* project,
                                           const std::string& fieldName) {
  switch (kind) {
    case Kind::Project:
      return project && project->isPlaying() ? kOn : kOff;
    case Kind::Text: {
      if (!project) return {};
      const auto field = project->publishedItemWithName(fieldName);
      return field ? field->currentValue().value_or("") : std::string();
    }
    case Kind::Value:
      break;
  }
  return {};
}

const AttributeTable::Attribute* AttributeTable::Table::find(const std::string& name) const {
  const auto it = byName.find(name);
  return it == byName.end() ? nullptr : &attributes[it->second];
}

std::shared_ptr<AttributeTable::Table> AttributeTable::makeTable(std::vector<Entry> entries) {
  // Sorted once here rather than at each attributeNames(). Equal names end up side by side, in
  // the order given (a stable sort), so the last of each run is the one that stays.
  std::vector<std::uint32_t> order(entries.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    return caseInsensitiveLess(entries[a].name, entries[b].name);
  });
  auto table = std::make_shared<Table>();
  table->attributes.reserve(order.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    Entry& entry = entries[order[i]];
    if (i + 1 < order.size() && entries[order[i + 1]].name == entry.name) continue;
    table->attributes.push_back({std::move(entry.name), entry.kind, std::move(entry.defaultValue),
                                 std::move(entry.project), std::move(entry.fieldName),
                                 std::move(entry.currentValue)});
  }
  // The views point into the attributes' names, which stay where they are from now on.
  table->byName.reserve(table->attributes.size());
  for (std::uint32_t i = 0; i < table->attributes.size(); ++i) {
    table->byName.emplace(table->attributes[i].name, i);
  }
  return table;
}

void AttributeTable::rebuild(const std::function<std::vector<Entry>()>& readEntries) {
  // Rebuilds may run at once on several threads. Each takes a number before it reads the
  // source, and a table is installed only over an older one: the table that stays is the one
  // whose reading started last, which has seen every change made before its rebuild began.
  const std::uint64_t generation = nextRebuildGeneration_.fetch_add(1) + 1;
  // A value can change in place while this rebuild reads; see the install below.
  std::uint64_t inPlaceUpdatesSeen = 0;
  {
    std::lock_guard lock(valuesMutex_);
    inPlaceUpdatesSeen = inPlaceUpdates_;
    rebuildsReadingSince_.push_back(inPlaceUpdatesSeen);
  }

  std::shared_ptr<const Table> table = makeTable(readEntries());

  if (const auto hook = installHook_.load()) hook();

  Installed replaced{generation, std::move(table)};
  {
    std::lock_guard lock(valuesMutex_);
    // A value that changed in place after this rebuild read it went into the table being
    // replaced: read the values from their sources again, so that the new table is not older
    // than the source. Updates that come after the install update the new table themselves.
    // A host write that ended meanwhile went into the table being replaced too, and its record
    // may not show it (a refused write, or a write to the record of the table being replaced):
    // the changes are replayed in their order, so that each entry ends with the latest of them.
    if (inPlaceUpdates_ != inPlaceUpdatesSeen) {
      for (const auto& attribute : replaced.table->attributes) {
        if (attribute.project) {
          attribute.currentValue =
              currentValueOf(attribute.kind, attribute.project.get(), attribute.fieldName);
        }
      }
      for (const auto& change : changesDuringRebuilds_) {
        if (change.number <= inPlaceUpdatesSeen) continue;
        const auto* attribute = replaced.table->find(change.name);
        if (!attribute) continue;
        if (change.written) {
          attribute->currentValue = *change.written;
        } else if (attribute->project) {
          attribute->currentValue =
              currentValueOf(attribute->kind, attribute->project.get(), attribute->fieldName);
        }
      }
    }
    // This rebuild no longer reads; changes no rebuild still needs are let go.
    const auto mine =
        std::find(rebuildsReadingSince_.begin(), rebuildsReadingSince_.end(), inPlaceUpdatesSeen);
    if (mine != rebuildsReadingSince_.end()) rebuildsReadingSince_.erase(mine);
    if (rebuildsReadingSince_.empty()) {
      changesDuringRebuilds_.clear();
    } else {
      const auto oldest =
          *std::min_element(rebuildsReadingSince_.begin(), rebuildsReadingSince_.end());
      std::erase_if(changesDuringRebuilds_,
                    [&](const Change& change) { return change.number <= oldest; });
    }
    installed_.modify([&](Installed& installed) {
      if (generation > installed.generation) std::swap(installed, replaced);
    });
  }
  replaced = {};  // the old table (or the superseded new one) goes outside the locks
}

// The value is read under the lock that orders this update against the install of a rebuilt
// table: whichever of the two comes last shows the source's latest value. The count tells a
// rebuild that read the source before this update that its reading is stale.
std::optional<std::string> AttributeTable::updateInPlace(const std::string& name,
                                                         const CGProject* source) {
  const auto table = installedTable();
  std::lock_guard lock(valuesMutex_);
  noteChangeLocked(name, std::nullopt);
  const auto* attribute = table->find(name);
  // Not in the installed table: a rebuild in flight reads the value itself. The same name
  // from another record: not what the host is shown.
  if (!attribute || !attribute->project || attribute->project.get() != source) {
    return std::nullopt;
  }
  std::string value = currentValueOf(attribute->kind, source, attribute->fieldName);
  // What the host reads is unchanged (a report that confirms it): nobody needs telling.
  if (value == attribute->currentValue) return std::nullopt;
  attribute->currentValue = value;
  // The host is writing this very value: its write tells it.
  const std::pair<std::string, std::string> write{name, value};
  if (std::find(hostWrites_.begin(), hostWrites_.end(), write) != hostWrites_.end()) {
    return std::nullopt;
  }
  return value;
}

void AttributeTable::hostWriteBegan(const std::string& name, const std::string& value) {
  std::lock_guard lock(valuesMutex_);
  hostWrites_.emplace_back(name, value);
}

void AttributeTable::hostWriteEnded(const std::string& name, const std::string& value) {
  std::lock_guard lock(valuesMutex_);
  // Stored and noted at once, under the lock that orders them against an install: a rebuild
  // that read the value from before the write replays it over its table.
  if (const auto* attribute = installedTable()->find(name)) attribute->currentValue = value;
  noteChangeLocked(name, value);
  const auto it = std::find(hostWrites_.begin(), hostWrites_.end(), std::make_pair(name, value));
  if (it != hostWrites_.end()) hostWrites_.erase(it);
}

void AttributeTable::noteChangeLocked(const std::string& name, std::optional<std::string> written) {
  ++inPlaceUpdates_;
  if (!rebuildsReadingSince_.empty()) {
    changesDuringRebuilds_.push_back({inPlaceUpdates_, name, std::move(written)});
  }
}

std::optional<AttributeTable::Target> AttributeTable::target(const std::string& name) const {
  const auto table = installedTable();
  const auto* attribute = table->find(name);
  if (!attribute) return std::nullopt;
  return Target{attribute->kind, attribute->project, attribute->fieldName};
}

void AttributeTable::setCurrentValue(const std::string& name, const std::string& value) {
  const auto table = installedTable();
  if (const auto* attribute = table->find(name)) {
    std::lock_guard lock(valuesMutex_);
    attribute->currentValue = value;
  }
}

std::shared_ptr<const AttributeTable::Table> AttributeTable::installedTable() const {
  return installed_.with([](const Installed& t) { return t.table; });
}

std::vector<std::string> AttributeTable::names() const {
  const auto table = installedTable();
  std::vector<std::string> names;
  names.reserve(table->attributes.size());
  for (const auto& attribute : table->attributes) names.push_back(attribute.name);
  return names;
}

std::size_t AttributeTable::size() const {
  return installedTable()->attributes.size();
}

std::string AttributeTable::displayName(const std::string& name) const {
  const auto table = installedTable();
  const auto* attribute = table->find(name);
  return attribute ? attribute->name : std::string();
}

std::string AttributeTable::type(const std::string& name) const {
  const auto table = installedTable();
  const auto* attribute = table->find(name);
  return attribute ? typeOf(attribute->kind) : kDouble;
}

std::string AttributeTable::defaultValue(const std::string& name) const {
  const auto table = installedTable();
  const auto* attribute = table->find(name);
  return attribute ? attribute->defaultValue : std::string();
}

std::string AttributeTable::direction(const std::string& name) const {
  const auto table = installedTable();
  return table->find(name) ? kOutput : "";
}

std::optional<std::vector<std::string>> AttributeTable::possibleValues(
    const std::string& name) const {
  const auto table = installedTable();
  const auto* attribute = table->find(name);
  if (!attribute) return std::vector<std::string>{};
  if (attribute->kind != Kind::Project) return std::nullopt;
  return std::vector<std::string>{kOn, kOff};
}

std::string AttributeTable::currentValue(const std::string& name) const {
  const auto table = installedTable();
  const auto* attribute = table->find(name);
  if (!attribute) return {};
  std::lock_guard lock(valuesMutex_);
  return attribute->currentValue;
}

std::optional<json::object> AttributeTable::attributeDictionary(const std::string& name) const {
  const auto table = installedTable();
  const auto* attribute = table->find(name);
  if (!attribute) return std::nullopt;
  json::object dictionary;
  dictionary[kDisplayNameKey] = attribute->name;
  dictionary[kTypeKey] = typeOf(attribute->kind);
  dictionary[kDirectionKey] = kOutput;
  if (attribute->kind == Kind::Project) dictionary[kPossibleValuesKey] = json::array{kOn, kOff};
  dictionary[kDefaultValueKey] = attribute->defaultValue;
  dictionary[kPluginNameKey] = pluginName_;
  std::lock_guard lock(valuesMutex_);
  dictionary[kCurrentValueKey] = attribute->currentValue;
  return dictionary;
}
