// The project list on its own: where insertions go, what a removal does to the records and
// their sockets, the published list, the socket index, and that every change is told to the
// observer in the order it happens, while the lock is held and with the list as it is then.
#include "client/ProjectList.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "model/CGProject.h"
#include "support/ConsoleCapture.h"
#include "support/FakeWebSocket.h"

namespace {

using Projects = ProjectList::Projects;

std::shared_ptr<CGProject> project(const std::string& id, bool published) {
  auto p = CGProject::create();
  p->setUniqueID(id);
  p->setName("Show_" + id);
  p->setPublished(published);
  return p;
}

std::shared_ptr<FakeWebSocket> socketFor(const std::string& id) {
  return std::make_shared<FakeWebSocket>("127.0.0.1", 1, "projects/" + id + "/update",
                                         "v1.1.CGProjectMainUpdates");
}

class QuietSocketDelegate : public OrbelClientWebSocketDelegate {
 public:
  void socketDidClose(const Socket&) override {}
  void socketDidReceiveEvent(const Socket&, const boost::json::object&) override {}
};

std::string ids(const Projects& projects) {
  std::string out;
  for (const auto& p : projects) out += (out.empty() ? "" : ",") + p->uniqueID().value_or("?");
  return out;
}

// Each notification as "key kind indexes | projects | published", the two lists read from
// inside the notification (the lock is recursive, so the observer may read them).
class ListFixture : public ::testing::Test {
 protected:
  ListFixture()
      : list([this](const std::string& key, didi::ChangeKind kind, std::vector<std::size_t> at) {
          std::string line = key + " " + kindName(kind);
          for (auto i : at) line += " " + std::to_string(i);
          line += " | " + ids(list.projects()) + " | " + ids(list.published());
          notes.push_back(line);
        }) {}

  static std::string kindName(didi::ChangeKind kind) {
    switch (kind) {
      case didi::ChangeKind::Insertion:
        return "insertion";
      case didi::ChangeKind::Removal:
        return "removal";
      case didi::ChangeKind::Setting:
        return "setting";
      case didi::ChangeKind::Replacement:
        return "replacement";
    }
    return "?";
  }

  ConsoleCapture console;
  std::vector<std::string> notes;
  ProjectList list;
};

TEST_F(ListFixture, InsertionPutsEachProjectAtItsIndexAndPublishesThePublishedOnes) {
  auto a = project("a", true), b = project("b", false);
  EXPECT_EQ(list.insert({a, b}, {0, 1}), (std::vector<std::size_t>{0, 1}));
  notes.clear();
  auto x = project("x", true), y = project("y", true), z = project("z", false);
  // Indexes are positions after the insertion, in any order; one past the end appends.
  EXPECT_EQ(list.insert({y, x, z}, {4, 0, 9}), (std::vector<std::size_t>{0, 3, 4}));
  EXPECT_EQ(ids(list.projects()), "x,a,b,y,z");
  EXPECT_EQ(ids(list.published()), "a,y,x");
  EXPECT_EQ(list.count(), 5u);
  // The published list hears first, each addition with the list as it is then; the project
  // list's notification comes last.
  EXPECT_EQ(notes, (std::vector<std::string>{
                       "publishedProjects insertion 1 | x,a,b,y,z | a,y",
                       "publishedProjects insertion 2 | x,a,b,y,z | a,y,x",
                       "projects insertion 0 3 4 | x,a,b,y,z | a,y,x",
                   }));
}

TEST_F(ListFixture, InsertionWithoutIndexesOrWithCountsThatDifferDoesNothing) {
  EXPECT_TRUE(list.insert({}, {}).empty());
  EXPECT_TRUE(list.insert({project("a", true)}, {}).empty());
  EXPECT_TRUE(notes.empty());
  EXPECT_FALSE(console.contains("insertProjects"));
  EXPECT_TRUE(list.insert({project("a", true)}, {0, 1}).empty());
  EXPECT_TRUE(list.projects().empty());
  EXPECT_TRUE(notes.empty());
  EXPECT_TRUE(console.contains("insertProjects: 1 projects for 2 indexes; nothing inserted"));
}

TEST_F(ListFixture, RemovalClosesTheSocketsLeavesBothListsAndHandsTheRecordsBack) {
  auto a = project("a", true), b = project("b", true), c = project("c", false);
  list.insert({a, b, c}, {0, 1, 2});
  auto socketB = socketFor("b");
  auto socketDelegate = std::make_shared<QuietSocketDelegate>();
  socketB->setDelegate(socketDelegate);
  ASSERT_TRUE(list.attachSocket(b, socketB));
  EXPECT_EQ(list.projectWithSocket(socketB.get()), b);
  notes.clear();

  const auto removed = list.removeAtIndexes({2, 1});
  EXPECT_EQ(ids(removed), "c,b");  // from the last position to the first
  EXPECT_EQ(ids(list.projects()), "a");
  EXPECT_EQ(ids(list.published()), "a");
  EXPECT_EQ(socketB->disconnectCalls(), 1);
  EXPECT_FALSE(socketB->hasDelegate());
  EXPECT_EQ(b->mainUpdateSocket(), nullptr);
  EXPECT_EQ(list.projectWithSocket(socketB.get()), nullptr);
  EXPECT_EQ(notes, (std::vector<std::string>{
                       "publishedProjects removal 1 | a,b,c | a",
                       "projects removal 1 2 | a | a",
                   }));
  EXPECT_TRUE(console.contains("removed 2 projects (Total 1)"));
}

TEST_F(ListFixture, RemovalIsByIdentityAndRemovingNothingTellsNobody) {
  auto a = project("a", true);
  list.insert({a}, {0});
  notes.clear();
  EXPECT_TRUE(list.remove({project("a", true)}).empty());  // same ID, another record
  EXPECT_TRUE(list.removeAtIndexes({3}).empty());
  EXPECT_TRUE(notes.empty());
  EXPECT_FALSE(console.contains("removed"));
  EXPECT_EQ(ids(list.remove({a})), "a");
  EXPECT_TRUE(list.removeAll().empty());
  // Emptying the published list is its own step, told even when it is empty already.
  list.removeAllPublished();
  EXPECT_EQ(notes.back(), "publishedProjects setting |  | ");
}

TEST_F(ListFixture, LookupsScanTheWholeListAndTakeTheFirstMatch) {
  auto a = project("a", false), a2 = project("a", true), b = project("b", true);
  list.insert({a, b, a2}, {0, 1, 2});
  EXPECT_EQ(list.projectWithUniqueID("a"), a);
  EXPECT_EQ(list.projectWithName("Show_b"), b);
  EXPECT_EQ(list.projectWithName("Show_z"), nullptr);
  EXPECT_EQ(ids(list.projectsWithUniqueIDs({"b", "a", "q"})), "a,b,a");
}

TEST_F(ListFixture, ASocketFindsItsProjectOnlyWhileTheProjectHoldsIt) {
  auto a = project("a", true);
  auto gone = project("g", true);
  list.insert({a}, {0});
  auto first = socketFor("a"), second = socketFor("a");
  EXPECT_FALSE(list.attachSocket(gone, socketFor("g"))) << "a project not in the list";
  EXPECT_EQ(gone->mainUpdateSocket(), nullptr);
  ASSERT_TRUE(list.attachSocket(a, first));
  ASSERT_TRUE(list.attachSocket(a, second));
  EXPECT_EQ(list.projectWithSocket(first.get()), nullptr);
  EXPECT_EQ(list.projectWithSocket(second.get()), a);
  EXPECT_EQ(list.projectWithSocket(nullptr), nullptr);
}

TEST_F(ListFixture, PublishedFlagChangeAddsOnlyAListedProjectAndOnlyOnce) {
  auto a = project("a", false);
  list.insert({a}, {0});
  a->setPublished(true);
  list.updatePublished(a);
  list.updatePublished(a);
  EXPECT_EQ(ids(list.published()), "a");
  auto left = project("l", true);  // left the list before its flag changed
  list.updatePublished(left);
  EXPECT_EQ(ids(list.published()), "a");
  a->setPublished(false);
  list.updatePublished(a);
  EXPECT_TRUE(list.published().empty());
  const std::vector<std::string> published = {
      "publishedProjects insertion 0 | a | a",
      "publishedProjects removal 0 | a | ",
  };
  EXPECT_EQ(std::vector<std::string>(notes.end() - 2, notes.end()), published);
}

// resetValuesToDefaults relies on it: a change asked for by another thread during the pass
// waits for the pass to end.
TEST_F(ListFixture, APassUnderTheLockKeepsOtherThreadsChangesOutUntilItEnds) {
  list.insert({project("a", true)}, {0});
  std::mutex mutex;
  std::condition_variable wake;
  bool asking = false;
  std::atomic<bool> inserted{false};
  std::thread other;
  list.withPublishedProjectsLocked([&](const Projects& published) {
    EXPECT_EQ(ids(published), "a");
    other = std::thread([&] {
      {
        std::lock_guard lock(mutex);
        asking = true;
      }
      wake.notify_one();
      list.insert({project("b", true)}, {1});
      inserted = true;
    });
    std::unique_lock lock(mutex);
    ASSERT_TRUE(wake.wait_for(lock, std::chrono::seconds(10), [&] { return asking; }));
    lock.unlock();
    for (int i = 0; i < 100; ++i) std::this_thread::yield();
    // Whatever the scheduler did meanwhile, the insertion cannot have happened yet.
    EXPECT_FALSE(inserted.load());
    EXPECT_EQ(list.count(), 1u);
  });
  other.join();
  EXPECT_TRUE(inserted.load());
  EXPECT_EQ(ids(list.projects()), "a,b");
}

}  // namespace
