/*
 * Keeps the project records in one JSON array under mu_, with a lazily rebuilt map from uniqueID
 * to position in that array. Public change methods take the lock themselves, edit the matching
 * record, mark the index stale when positions or IDs may move, and build the Announcement only
 * after the lock is released. Lookups that take a Lock leave locking to the caller. findLocked is
 * the single path to a record: it trusts an index entry only after checking the ID at that
 * position, and otherwise falls back to a linear scan of the list.
 */
#include "cg3-emulator/ProjectStore.h"

#include <algorithm>
#include <string_view>
#include <utility>

namespace didi::emulator {

namespace json = boost::json;

namespace {

// Null when the key is missing or its value is not a string.
const json::string* stringAt(const json::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  return v ? v->if_string() : nullptr;
}

// Non-object records and records without a string uniqueID never match.
bool hasID(const json::value& record, const std::string& uniqueID) {
  const auto* o = record.if_object();
  if (!o) return false;
  const auto* id = stringAt(*o, "uniqueID");
  return id && *id == uniqueID;
}

// The first match in list order wins.
const json::object* findProject(const json::array& projects, const std::string& uniqueID) {
  for (const auto& p : projects)
    if (hasID(p, uniqueID)) return &p.as_object();
  return nullptr;
}

}  // namespace

// Only object elements of "projects" are kept; a missing fixture, a non-object fixture or a
// non-array "projects" leaves the store empty.
ProjectStore::ProjectStore(std::string password, const std::optional<boost::json::value>& fixture)
    : password_(std::move(password)) {
  const auto* o = fixture ? fixture->if_object() : nullptr;
  const auto* list = o ? o->if_contains("projects") : nullptr;
  if (!list || !list->is_array()) return;
  for (const auto& p : list->as_array())
    if (p.is_object()) projectList_.push_back(p);
}

// ---- lookups ----------------------------------------------------------------------------------

ProjectStore::Lock ProjectStore::lock() const {
  // mu_ is a plain std::mutex, so calling a public change method on the same thread while this
  // Lock is alive deadlocks.
  return Lock(mu_);
}

bool ProjectStore::passwordMatches(const Lock&, const std::optional<std::string>& password) const {
  // Optional comparison: a nullopt never equals the stored string.
  return password == password_;
}

const json::object* ProjectStore::find(const Lock&, const std::string& uniqueID) const {
  return findLocked(uniqueID);
}

json::object* ProjectStore::find(const Lock&, const std::string& uniqueID) {
  return findLocked(uniqueID);
}

// Static and lock-free, so the caller must hold the Lock that gave it the project. A missing or
// non-array "items" yields null, and non-object items are skipped.
json::object* ProjectStore::findItem(json::object& project, const std::string& itemID) {
  auto* items = project.if_contains("items");
  if (!items || !items->is_array()) return nullptr;
  for (auto& i : items->as_array())
    if (hasID(i, itemID)) return &i.as_object();
  return nullptr;
}

const json::object* ProjectStore::findLocked(const std::string& uniqueID) const {
  if (projectIndexStale_) {
    projectIndex_.clear();
    for (std::size_t i = 0; i < projectList_.size(); ++i) {
      const auto* o = projectList_[i].if_object();
      const auto* id = o ? stringAt(*o, "uniqueID") : nullptr;
      // try_emplace keeps the first position for duplicate IDs, matching findProject. IDs [a, b,
      // a] give a→0 and b→1.
      if (id) projectIndex_.try_emplace(std::string(*id), i);
    }
    projectIndexStale_ = false;
  }
  const auto it = projectIndex_.find(uniqueID);
  // The bound and ID checks reject an entry whose position now holds another record.
  if (it != projectIndex_.end() && it->second < projectList_.size() &&
      hasID(projectList_[it->second], uniqueID)) {
    return &projectList_[it->second].as_object();
  }
  // Not indexed, or the index is behind a change made in place: the list decides.
  const auto* found = findProject(projectList_, uniqueID);
  // Example: a record whose uniqueID was changed in place from x to y is found under y by this
  // scan, and the next lookup rebuilds the index. A lookup of a missing ID scans the whole list
  // each time.
  if (found) projectIndexStale_ = true;
  return found;
}

json::object* ProjectStore::findLocked(const std::string& uniqueID) {
  // Safe because this overload is only reached through a non-const this.
  return const_cast<json::object*>(std::as_const(*this).findLocked(uniqueID));
}

// ---- copies and changes -------------------------------------------------------------------------

boost::json::array ProjectStore::projects() const {
  std::lock_guard lock(mu_);
  // The copy is made under the lock, so the caller never sees a half-made change.
  return projectList_;
}

std::optional<boost::json::object> ProjectStore::project(const std::string& uniqueID) const {
  std::lock_guard lock(mu_);
  if (const auto* p = findLocked(uniqueID)) return *p;
  return std::nullopt;
}

void ProjectStore::setPassword(const std::string& password) {
  std::lock_guard lock(mu_);
  password_ = password;
}

std::optional<Announcement> ProjectStore::addProject(const boost::json::object& record) {
  const auto* id = stringAt(record, "uniqueID");
  // A record without a string uniqueID is refused without touching the store.
  if (!id) return std::nullopt;
  const std::string uniqueID(*id);
  {
    std::lock_guard lock(mu_);
    if (auto* existing = findLocked(uniqueID))
      *existing = record;
    else
      projectList_.push_back(record);
    projectIndexStale_ = true;
  }
  // Built after the lock is released.
  return Announcement::projectList("insertion", {uniqueID});
}

std::optional<Announcement> ProjectStore::removeProject(const std::string& uniqueID) {
  {
    std::lock_guard lock(mu_);
    const auto it = std::find_if(projectList_.begin(), projectList_.end(),
                                 [&](const json::value& p) { return hasID(p, uniqueID); });
    if (it == projectList_.end()) return std::nullopt;
    // Erasing shifts later positions, so the index must be rebuilt. Only the first match is
    // removed; duplicates remain.
    projectList_.erase(it);
    projectIndexStale_ = true;
  }
  return Announcement::projectList("removal", {uniqueID});
}

std::optional<Announcement> ProjectStore::replaceProject(const std::string& uniqueID,
                                                         const boost::json::object& record) {
  {
    std::lock_guard lock(mu_);
    auto* existing = findLocked(uniqueID);
    if (!existing) return std::nullopt;
    *existing = record;
    // A record without a string uniqueID gets the old one, so the project stays findable under
    // that ID. A record that carries its own ID keeps it.
    if (!stringAt(*existing, "uniqueID")) (*existing)["uniqueID"] = uniqueID;
    projectIndexStale_ = true;
  }
  return Announcement::projectList("replacement", {uniqueID});
}

std::optional<Announcement> ProjectStore::setProjectPublished(const std::string& uniqueID,
                                                              bool published) {
  {
    std::lock_guard lock(mu_);
    auto* p = findLocked(uniqueID);
    if (!p) return std::nullopt;
    (*p)["published"] = published;
  }
  return Announcement::projectProperty(uniqueID, json::object{{"published", published}});
}

std::optional<Announcement> ProjectStore::setProjectStatus(const std::string& uniqueID,
                                                           const std::string& status) {
  {
    std::lock_guard lock(mu_);
    auto* p = findLocked(uniqueID);
    if (!p) return std::nullopt;
    (*p)["status"] = status;
  }
  return Announcement::projectProperty(uniqueID, json::object{{"status", status}});
}

std::optional<Announcement> ProjectStore::changeItem(const std::string& projectID,
                                                     const std::string& itemID,
                                                     const boost::json::object& changes) {
  {
    std::lock_guard lock(mu_);
    auto* p = findLocked(projectID);
    if (!p) return std::nullopt;
    // An unknown item is still announced: clients must ignore changes of items they lack.
    if (auto* item = findItem(*p, itemID))
      for (const auto& [key, value] : changes) (*item)[key] = value;
  }
  return Announcement::itemProperty(projectID, itemID, changes);
}

}  // namespace didi::emulator
