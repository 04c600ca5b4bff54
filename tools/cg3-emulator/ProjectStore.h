#pragma once
// What the emulated CG server knows: its projects (full records, "items" included) and its
// password. A change returns the update message it causes, and the caller hands that message to
// the transport once the change is done, so that nothing is sent while the store is locked.
//
// Threads: every method may be called from any thread. One mutex guards the records and is held
// only for a lookup or a change. A request that looks a project up, checks the password and
// changes the record must do so in one step (a change from another thread must not land in
// between): it takes the lock itself with lock() and hands it to the lookups, which ask for it so
// that no one calls them without.
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "cg3-emulator/Announcement.h"

namespace didi::emulator {

class ProjectStore {
 public:
  // The store's lock, held for as long as this lives.
  class Lock {
   public:
    Lock(Lock&&) noexcept = default;

   private:
    friend class ProjectStore;
    explicit Lock(std::mutex& mu) : lock_(mu) {}
    std::unique_lock<std::mutex> lock_;
  };

  // `fixture`: {"projects": [project records]}; none, or no such array: no projects.
  ProjectStore(std::string password, const std::optional<boost::json::value>& fixture);
  ProjectStore(const ProjectStore&) = delete;
  ProjectStore& operator=(const ProjectStore&) = delete;

  // ---- copies and changes; a change returns the message announcing it (none: nothing changed) --
  boost::json::array projects() const;
  std::optional<boost::json::object> project(const std::string& uniqueID) const;
  void setPassword(const std::string& password);
  // Replaces a project of the same unique ID, or appends the record.
  std::optional<Announcement> addProject(const boost::json::object& record);
  std::optional<Announcement> removeProject(const std::string& uniqueID);
  std::optional<Announcement> replaceProject(const std::string& uniqueID,
                                             const boost::json::object& record);
  std::optional<Announcement> setProjectPublished(const std::string& uniqueID, bool published);
  std::optional<Announcement> setProjectStatus(const std::string& uniqueID,
                                               const std::string& status);
  // Sets the fields of `changes` on the item.
  std::optional<Announcement> changeItem(const std::string& projectID, const std::string& itemID,
                                         const boost::json::object& changes);

  // ---- lookups with the lock held --------------------------------------------------------------
  Lock lock() const;
  const boost::json::array& list(const Lock&) const { return projectList_; }
  // A password that is missing never matches.
  bool passwordMatches(const Lock&, const std::optional<std::string>& password) const;
  // The project of that unique ID (the first one in the list); null when none.
  const boost::json::object* find(const Lock&, const std::string& uniqueID) const;
  boost::json::object* find(const Lock&, const std::string& uniqueID);
  // The item of that unique ID among the project's "items"; null when none.
  static boost::json::object* findItem(boost::json::object& project, const std::string& itemID);

 private:
  const boost::json::object* findLocked(const std::string& uniqueID) const;
  boost::json::object* findLocked(const std::string& uniqueID);

  mutable std::mutex mu_;  // guards everything below
  std::string password_;
  boost::json::array projectList_;
  // uniqueID -> first position in projectList_, rebuilt after the list changed: every request
  // names a project, and a scan of a show of thousands of projects per request made the server's
  // cost grow with the square of the show. Lookups check the entry they find against the list.
  mutable std::unordered_map<std::string, std::size_t> projectIndex_;
  mutable bool projectIndexStale_ = true;
};

}  // namespace didi::emulator
