#pragma once
// The controller's mirror of the CG server's projects: the project list, the published list
// (the published subset, in the order the projects joined it, each record at most once) and
// the index from project update socket to project, all behind one recursive lock.
//
// The lock (the project list lock) is recursive: a thread that holds it may take it again,
// e.g. a change observer or a pass under withPublishedProjectsLocked that reads the list.
// Every operation takes it for its own run only. Changes of the two lists are told to the
// change observer on the changing thread WITH the lock held, so an observer only queues work
// (it never waits for another thread that may want the lock). Everything else that a change
// leads to (the delegate, the project update sockets of new projects) is the caller's to do
// after the operation has returned, i.e. after the lock is released: mutations return what
// they changed for that.
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/Observable.h"

class CGProject;
class OrbelClientWebSocket;

class ProjectList {
 public:
  using Projects = std::vector<std::shared_ptr<CGProject>>;
  // Told of each change: the key ("projects" or "publishedProjects"), the kind and the indexes
  // (positions after an insertion, before a removal; none for a change of the whole list).
  using ChangeObserver = std::function<void(const std::string& key, didi::ChangeKind kind,
                                            std::vector<std::size_t> indexes)>;
  using Pick = std::function<bool(std::size_t index, const std::shared_ptr<CGProject>& project)>;

  static constexpr const char* kProjectsKey = "projects";
  static constexpr const char* kPublishedProjectsKey = "publishedProjects";

  explicit ProjectList(ChangeObserver observer);
  ProjectList(const ProjectList&) = delete;
  ProjectList& operator=(const ProjectList&) = delete;

  // ---- project list --------------------------------------------------------------------------
  Projects projects() const;  // a snapshot
  std::size_t count() const;
  // Inserts each project at its index (the position it has after the insertion; an index past
  // the end appends) and adds the published ones to the published list; one "projects"
  // notification follows the published list's own. Returns the positions taken, in ascending
  // order; none when there are no indexes, or (with a console line) when the counts differ.
  std::vector<std::size_t> insert(const Projects& projects,
                                  const std::vector<std::size_t>& indexes);
  // The one removal path: takes the picked entries out of both lists and the socket index,
  // closing their project update sockets with the lock held (clearing a socket's delegate never
  // waits for a callback in flight, so a callback that wants the lock cannot hold this up), and
  // writes the console line. Returns the removed projects (none when nothing was picked); the
  // caller releases them after the lock, outside any callback.
  Projects removeWhere(const Pick& pick);
  Projects remove(const Projects& projects);  // these very records
  Projects removeAtIndexes(const std::vector<std::size_t>& indexes);
  Projects removeAll();  // the published list is emptied separately (removeAllPublished)

  Projects projectsWithUniqueIDs(const std::vector<std::string>& uniqueIDs) const;    // list order
  std::shared_ptr<CGProject> projectWithName(const std::string& name) const;          // the first
  std::shared_ptr<CGProject> projectWithUniqueID(const std::string& uniqueID) const;  // the first

  // ---- project update sockets ----------------------------------------------------------------
  // Makes `socket` the project's update socket and indexes it, unless the project has left the
  // list meanwhile (then false, and the socket stays with the caller).
  bool attachSocket(const std::shared_ptr<CGProject>& project,
                    const std::shared_ptr<OrbelClientWebSocket>& socket);
  // The listed project whose update socket is this very socket, or null.
  std::shared_ptr<CGProject> projectWithSocket(const OrbelClientWebSocket* socket) const;

  // ---- published list ------------------------------------------------------------------------
  Projects published() const;                                       // a snapshot
  void addPublished(const std::shared_ptr<CGProject>& project);     // once per record
  void removePublished(const std::shared_ptr<CGProject>& project);  // no-op for a non-member
  void removeAllPublished();  // notifies even when already empty
  // After the project's published flag changed: adds it when it is published and still in the
  // project list (a project that left the list must not come back into the published list),
  // removes it otherwise.
  void updatePublished(const std::shared_ptr<CGProject>& project);
  // Runs `pass` with a snapshot of the published list, holding the lock for the whole pass, so
  // that neither list changes while it runs. Whatever the pass waits for must never wait for
  // this lock.
  void withPublishedProjectsLocked(const std::function<void(const Projects&)>& pass) const;

 private:
  bool contains(const std::shared_ptr<CGProject>& project) const;  // with the lock held

  ChangeObserver observer_;
  // The project list lock guards the project list, the published list and the socket index.
  mutable std::recursive_mutex mutex_;
  Projects projects_;
  Projects published_;
  // Project update socket -> its project: the owner of a socket is found in constant time per
  // event instead of a scan of the whole list.
  std::unordered_map<const OrbelClientWebSocket*, std::weak_ptr<CGProject>> projectBySocket_;
};
