#include "plugin/AttributeTable.h"

#include <algorithm>
#include <utility>

#include <boost/json/array.hpp>
#include <boost/json/string.hpp>

namespace json = boost::json;

namespace {

constexpr const char* kDisplayNameKey = "attributeDisplayName";
constexpr const char* kTypeKey = "attributeType";
constexpr const char* kDirectionKey = "attributeDirection";
constexpr const char* kPossibleValuesKey = "attributePossibleValues";
constexpr const char* kDefaultValueKey = "attributeDefaultValue";
constexpr const char* kCurrentValueKey = "attributeCurrentValue";
constexpr const char* kPluginNameKey = "attributePluginName";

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
  installed_.store(Installed{0, std::make_shared<const Attributes>(),
                             std::make_shared<const std::vector<std::string>>()});
}

std::shared_ptr<AttributeTable::Attribute> AttributeTable::makeAttribute(const Entry& entry) const {
  auto attribute = std::make_shared<Attribute>();
  auto& fixed = attribute->fixed;
  fixed[kDisplayNameKey] = entry.name;
  fixed[kTypeKey] = entry.type;
  fixed[kDirectionKey] = "Output";
  if (entry.possibleValues) {
    json::array values;
    for (const auto& v : *entry.possibleValues) values.emplace_back(v);
    fixed[kPossibleValuesKey] = std::move(values);
  }
  fixed[kDefaultValueKey] = entry.defaultValue;
  fixed[kPluginNameKey] = pluginName_;
  attribute->currentValue.store(entry.currentValue);
  return attribute;
}

void AttributeTable::rebuild(const std::function<std::vector<Entry>()>& readEntries) {
  // Rebuilds may run at once on several threads. Each takes a number before it reads the
  // source, and a table is installed only over an older one: the table that stays is the one
  // whose reading started last, which has seen every change made before its rebuild began.
  const std::uint64_t generation = nextRebuildGeneration_.fetch_add(1) + 1;
  // A project's state can change in place while this rebuild reads; see the install below.
  std::uint64_t inPlaceUpdatesSeen = 0;
  {
    std::lock_guard lock(tableInstallMutex_);
    inPlaceUpdatesSeen = inPlaceUpdates_;
  }

  const std::vector<Entry> entries = readEntries();
  auto table = std::make_shared<Attributes>();
  // Each entry whose value may have changed in place, with the way to read it again.
  std::vector<std::pair<std::shared_ptr<Attribute>, const Entry*>> rereadable;
  for (const auto& entry : entries) {
    auto attribute = makeAttribute(entry);
    if (entry.currentValueNow) rereadable.emplace_back(attribute, &entry);
    (*table)[entry.name] = std::move(attribute);
  }
  auto names = std::make_shared<std::vector<std::string>>();
  names->reserve(table->size());
  for (const auto& entry : *table) names->push_back(entry.first);
  std::sort(names->begin(), names->end(), caseInsensitiveLess);

  if (const auto hook = installHook_.load()) hook();

  Installed replaced{generation, std::move(table), std::move(names)};
  {
    std::lock_guard lock(tableInstallMutex_);
    // A project's state that changed in place after this rebuild read it went into the table
    // being replaced: read the states again, so that the new table is not older than the
    // source. Updates that come after the install update the new table themselves.
    if (inPlaceUpdates_ != inPlaceUpdatesSeen) {
      for (const auto& [attribute, entry] : rereadable) {
        attribute->currentValue.store(entry->currentValueNow());
      }
    }
    installed_.modify([&](Installed& installed) {
      if (generation > installed.generation) std::swap(installed, replaced);
    });
  }
  replaced = {};  // the old table (or the superseded new one) goes outside the locks
}

// The value is read under the lock that orders this update against the install of a rebuilt
// table: whichever of the two comes last shows the source's latest state. The count tells a
// rebuild that read the source before this update that its reading is stale.
std::optional<std::string> AttributeTable::updateInPlace(
    const std::string& name, const std::function<std::string()>& currentValueNow) {
  std::lock_guard lock(tableInstallMutex_);
  ++inPlaceUpdates_;
  const auto attribute = attributeNamed(name);
  // Not in the installed table: a rebuild in flight reads the value itself.
  if (!attribute) return std::nullopt;
  std::string value = currentValueNow();
  attribute->currentValue.store(value);
  return value;
}

void AttributeTable::setCurrentValue(const std::string& name, const std::string& value) {
  if (auto attribute = attributeNamed(name)) attribute->currentValue.store(value);
}

std::shared_ptr<AttributeTable::Attribute> AttributeTable::attributeNamed(
    const std::string& name) const {
  const auto table = installed_.with([](const Installed& t) { return t.table; });
  const auto it = table->find(name);
  return it == table->end() ? nullptr : it->second;
}

std::string AttributeTable::fixedString(const std::string& name, const char* key,
                                        const std::string& fallback) const {
  const auto attribute = attributeNamed(name);
  if (!attribute) return fallback;
  const auto* value = attribute->fixed.if_contains(key);
  if (value == nullptr || !value->is_string()) return fallback;
  return std::string(value->get_string());
}

std::vector<std::string> AttributeTable::names() const {
  const auto names = installed_.with([](const Installed& t) { return t.sortedNames; });
  return names ? *names : std::vector<std::string>();
}

std::string AttributeTable::displayName(const std::string& name) const {
  return fixedString(name, kDisplayNameKey, "");
}

std::string AttributeTable::type(const std::string& name) const {
  return fixedString(name, kTypeKey, "Double");
}

std::string AttributeTable::defaultValue(const std::string& name) const {
  return fixedString(name, kDefaultValueKey, "");
}

std::string AttributeTable::direction(const std::string& name) const {
  return fixedString(name, kDirectionKey, "");
}

std::optional<std::vector<std::string>> AttributeTable::possibleValues(
    const std::string& name) const {
  const auto attribute = attributeNamed(name);
  if (!attribute) return std::vector<std::string>{};
  const auto* value = attribute->fixed.if_contains(kPossibleValuesKey);
  if (value == nullptr || !value->is_array()) return std::nullopt;
  std::vector<std::string> values;
  for (const auto& v : value->get_array()) {
    if (v.is_string()) values.emplace_back(v.get_string());
  }
  return values;
}

std::string AttributeTable::currentValue(const std::string& name) const {
  const auto attribute = attributeNamed(name);
  return attribute ? attribute->currentValue.load() : std::string();
}

std::optional<json::object> AttributeTable::attributeDictionary(const std::string& name) const {
  const auto attribute = attributeNamed(name);
  if (!attribute) return std::nullopt;
  json::object dictionary = attribute->fixed;
  dictionary[kCurrentValueKey] = attribute->currentValue.load();
  return dictionary;
}
