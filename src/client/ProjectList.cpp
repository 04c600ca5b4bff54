/*
 * Keeps the project records, their published subset and an index from update socket to project
 * under one recursive mutex, and reports every list change to the observer while that lock is
 * held. Insertion places each project at its target index and then publishes the published ones.
 * Every removal goes through removeWhere, which unindexes and detaches each record's socket and
 * drops it from the published list before erasing it. Lookups scan under the lock and return
 * shared records or copies of the lists.
 */
#include "client/ProjectList.h"

#include <algorithm>
#include <set>
#include <utility>

#include "host/OrbelClientWebSocket.h"
#include "model/CGProject.h"
#include "platform/ConsoleLog.h"

ProjectList::ProjectList(ChangeObserver observer) : observer_(std::move(observer)) {}

// ---- project list -------------------------------------------------------------------------------

ProjectList::Projects ProjectList::projects() const {
  std::lock_guard lock(mutex_);
  // A copy, so callers can iterate without holding the lock.
  return projects_;
}

std::size_t ProjectList::count() const {
  std::lock_guard lock(mutex_);
  return projects_.size();
}

bool ProjectList::contains(const std::shared_ptr<CGProject>& project) const {
  // Takes no lock: its callers (attachSocket, updatePublished) already hold mutex_.
  return std::find(projects_.begin(), projects_.end(), project) != projects_.end();
}

std::vector<std::size_t> ProjectList::insert(const Projects& projects,
                                             const std::vector<std::size_t>& indexes) {
  // With no indexes, the call returns before the counts are compared, so it is a silent no-op
  // whatever the projects.
  if (indexes.empty()) return {};
  if (indexes.size() != projects.size()) {
    didi::consoleLogf("insertProjects: {} projects for {} indexes; nothing inserted",
                      projects.size(), indexes.size());
    return {};
  }
  std::vector<std::size_t> inserted;
  std::lock_guard lock(mutex_);
  // Each index is the position after the insertion: inserting in ascending order of index puts
  // every project there. An index past the end appends.
  std::vector<std::size_t> order(projects.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Stable, so projects with equal indexes keep their input order. For A at index 3 and B at index
  // 1 into [x,y,z], B goes in first to give [x,B,y,z], then A gives [x,B,y,A,z]; the result is
  // [1,3].
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return indexes[a] < indexes[b]; });
  for (std::size_t i : order) {
    // An index past the end is clamped, so index 10 into four entries appends at 4 and reports 4.
    const std::size_t at = std::min(indexes[i], projects_.size());
    projects_.insert(projects_.begin() + static_cast<std::ptrdiff_t>(at), projects[i]);
    inserted.push_back(at);
  }
  for (const auto& project : projects) {
    // Published projects are added in input order, each with its own notification, all before the
    // "projects" notification; addPublished retakes the recursive lock.
    if (project->published()) addPublished(project);
  }
  observer_(kProjectsKey, didi::ChangeKind::Insertion, inserted);
  return inserted;
}

ProjectList::Projects ProjectList::removeWhere(const Pick& pick) {
  Projects removed;
  std::lock_guard lock(mutex_);
  std::vector<std::size_t> indexes;
  for (std::size_t i = 0; i < projects_.size(); ++i) {
    // Pick sees each entry at its index before anything is removed.
    if (pick(i, projects_[i])) indexes.push_back(i);
  }
  // Nothing picked: no notification and no console line.
  if (indexes.empty()) return removed;
  for (std::size_t i : indexes) {
    const auto& project = projects_[i];
    // The socket entry, the project's socket and its published membership are all cleared first,
    // so no event can map back to a record that has left the list.
    if (auto socket = project->mainUpdateSocket()) projectBySocket_.erase(socket.get());
    project->setMainUpdateSocket(nullptr);
    removePublished(project);
  }
  // Erasing from the highest index down keeps the lower indexes valid; the result is therefore in
  // reverse list order. For [a,b,c] with indexes 0 and 2, the result is [c,a].
  for (auto it = indexes.rbegin(); it != indexes.rend(); ++it) {
    removed.push_back(std::move(projects_[*it]));
    projects_.erase(projects_.begin() + static_cast<std::ptrdiff_t>(*it));
  }
  observer_(kProjectsKey, didi::ChangeKind::Removal, indexes);
  didi::consoleLogf("removed {} projects (Total {})", indexes.size(), projects_.size());
  return removed;
}

ProjectList::Projects ProjectList::remove(const Projects& projects) {
  std::set<const CGProject*> doomed;
  // Matched by pointer identity; records that are not in the list are ignored.
  for (const auto& p : projects) doomed.insert(p.get());
  return removeWhere(
      [&](std::size_t, const std::shared_ptr<CGProject>& p) { return doomed.count(p.get()) != 0; });
}

ProjectList::Projects ProjectList::removeAtIndexes(const std::vector<std::size_t>& indexes) {
  // Out-of-range or repeated indexes match nothing extra.
  std::set<std::size_t> doomed(indexes.begin(), indexes.end());
  return removeWhere(
      [&](std::size_t i, const std::shared_ptr<CGProject>&) { return doomed.count(i) != 0; });
}

ProjectList::Projects ProjectList::removeAll() {
  return removeWhere([](std::size_t, const std::shared_ptr<CGProject>&) { return true; });
}

ProjectList::Projects ProjectList::projectsWithUniqueIDs(
    const std::vector<std::string>& uniqueIDs) const {
  // A set, so repeated IDs do not repeat results; matches come back in list order.
  std::set<std::string> wanted(uniqueIDs.begin(), uniqueIDs.end());
  Projects found;
  std::lock_guard lock(mutex_);
  for (const auto& project : projects_) {
    auto id = project->uniqueID();
    if (id && wanted.count(*id)) found.push_back(project);
  }
  return found;
}

std::shared_ptr<CGProject> ProjectList::projectWithName(const std::string& name) const {
  std::lock_guard lock(mutex_);
  for (const auto& project : projects_) {
    // An unnamed record, whose name is empty, never matches.
    if (project->name() == name) return project;
  }
  return nullptr;
}

std::shared_ptr<CGProject> ProjectList::projectWithUniqueID(const std::string& uniqueID) const {
  std::lock_guard lock(mutex_);
  for (const auto& project : projects_) {
    if (project->uniqueID() == uniqueID) return project;
  }
  return nullptr;
}

// ---- project update sockets -------------------------------------------------------------------

bool ProjectList::attachSocket(const std::shared_ptr<CGProject>& project,
                               const std::shared_ptr<OrbelClientWebSocket>& socket) {
  std::lock_guard lock(mutex_);
  // A project removed meanwhile gets no socket and no index entry.
  if (!contains(project)) return false;
  project->setMainUpdateSocket(socket);
  // An entry left for the project's earlier socket stays in the map, but projectWithSocket rejects
  // it by comparing with the project's current socket.
  projectBySocket_[socket.get()] = project;
  return true;
}

std::shared_ptr<CGProject> ProjectList::projectWithSocket(
    const OrbelClientWebSocket* socket) const {
  if (socket == nullptr) return nullptr;
  std::lock_guard lock(mutex_);
  auto it = projectBySocket_.find(socket);
  if (it == projectBySocket_.end()) return nullptr;
  // The weak pointer yields null once the record is gone.
  auto project = it->second.lock();
  if (!project || project->mainUpdateSocket().get() != socket) return nullptr;
  return project;
}

// ---- published list -----------------------------------------------------------------------------

ProjectList::Projects ProjectList::published() const {
  std::lock_guard lock(mutex_);
  return published_;
}

void ProjectList::addPublished(const std::shared_ptr<CGProject>& project) {
  std::lock_guard lock(mutex_);
  // A record already in the list is not added twice and causes no notification.
  if (std::find(published_.begin(), published_.end(), project) != published_.end()) return;
  const std::size_t index = published_.size();
  published_.push_back(project);
  observer_(kPublishedProjectsKey, didi::ChangeKind::Insertion, {index});
}

void ProjectList::removePublished(const std::shared_ptr<CGProject>& project) {
  std::lock_guard lock(mutex_);
  auto it = std::find(published_.begin(), published_.end(), project);
  if (it == published_.end()) return;
  // The index reported is the position before the removal.
  const auto index = static_cast<std::size_t>(it - published_.begin());
  published_.erase(it);
  observer_(kPublishedProjectsKey, didi::ChangeKind::Removal, {index});
}

void ProjectList::removeAllPublished() {
  std::lock_guard lock(mutex_);
  published_.clear();
  // A whole-list change with no indexes, sent even when the list was already empty.
  observer_(kPublishedProjectsKey, didi::ChangeKind::Setting, {});
}

void ProjectList::updatePublished(const std::shared_ptr<CGProject>& project) {
  std::lock_guard lock(mutex_);
  // contains needs the lock held here; the recursive mutex lets addPublished and removePublished
  // take it again.
  if (project->published() && contains(project)) {
    addPublished(project);
  } else {
    removePublished(project);
  }
}

void ProjectList::withPublishedProjectsLocked(
    const std::function<void(const Projects&)>& pass) const {
  std::lock_guard lock(mutex_);
  // The pass iterates a copy, so a change of the published list made by the pass on this same
  // thread cannot invalidate its loop.
  const Projects snapshot = published_;
  pass(snapshot);
}
