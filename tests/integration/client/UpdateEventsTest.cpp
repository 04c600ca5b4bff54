// Update events: how the events of both socket kinds keep the mirror of the server's projects
// current (the project list, the published list and the project update sockets), against a
// list of three projects.
#include "ControllerTestSupport.h"

#include <thread>

#include <boost/json/parse.hpp>

using namespace std::chrono_literals;

namespace {
boost::json::object event(const char* json) {
  return boost::json::parse(json).as_object();
}
boost::json::object newProject(const char* id, const char* name, bool published) {
  boost::json::object p;
  p["uniqueID"] = id;
  p["displayName"] = name;
  p["status"] = "Stopped";
  p["published"] = published;
  p["items"] = boost::json::array{};
  return p;
}
}  // namespace

TEST_F(ControllerFixture, InsertionEventPutsFetchedProjectsInFrontWithTheirSockets) {
  auto general = connectWithFakes();
  delegate->clear();
  // The emulator learns of two projects without announcing them; the fake socket announces.
  emulator->setProjectPublished("a1", true);  // harmless: a1 already published
  auto addQuiet = [&](const char* id, const char* name) {
    // addProject announces on the real channel only; our general socket is a fake.
    emulator->addProject(newProject(id, name, true));
  };
  addQuiet("d4", "Show D");
  addQuiet("e5", "Show E");
  general->receive(event(R"({"type":"project","kind":"insertion","uniqueIDs":["e5","d4"]})"));

  EXPECT_EQ(projectIDs(), (std::vector<std::string>{"e5", "d4", "a1", "b2", "c3"}));
  EXPECT_EQ(console.count("adding 2 projects (Total 5)"), 1);
  EXPECT_EQ(delegate->count("cgProjectsDidChange"), 1);
  EXPECT_EQ(delegate->count("shouldTrackUpdatesByProject"), 1);
  EXPECT_NE(sockets.latest("projects/d4/update"), nullptr);
  EXPECT_NE(sockets.latest("projects/e5/update"), nullptr);
  EXPECT_EQ(publishedIDs(), (std::vector<std::string>{"a1", "b2", "e5", "d4"}));
  auto uids = requestsTo("projects");
  ASSERT_FALSE(uids.empty());
  EXPECT_EQ(uids.back().queryValue("uids"), "e5,d4");
}

TEST_F(ControllerFixture, ReplacementRemovesThenFetchesAgainWithANewSocket) {
  auto general = connectWithFakes();
  delegate->clear();
  console.clear();
  auto oldRecord = controller->projectWithUniqueID("b2");
  auto oldSocket = sockets.latest("projects/b2/update");
  general->receive(event(R"({"type":"project","kind":"replacement","uniqueIDs":["b2"]})"));

  EXPECT_EQ(projectIDs(), (std::vector<std::string>{"b2", "a1", "c3"}));
  EXPECT_NE(controller->projectWithUniqueID("b2"), oldRecord);
  EXPECT_EQ(oldSocket->disconnectCalls(), 1);
  EXPECT_FALSE(oldSocket->hasDelegate());
  EXPECT_NE(sockets.latest("projects/b2/update"), oldSocket);
  EXPECT_EQ(console.count("removed 1 projects (Total 2)"), 1);
  EXPECT_EQ(console.count("adding 1 projects (Total 3)"), 1);
  EXPECT_EQ(delegate->count("cgProjectsDidChange"), 2);
}

TEST_F(ControllerFixture, EventsThatChangeNothingAreIgnoredSilently) {
  auto general = connectWithFakes();
  auto projectA = sockets.latest("projects/a1/update");
  delegate->clear();
  console.clear();
  const auto before = projectIDs();
  const char* generalEvents[] = {
      R"({"type":"project","kind":"removal","uniqueIDs":["zz"]})",
      R"({"type":"project","kind":"rename","uniqueIDs":["a1"]})",
      R"({"type":"project property","changes":{"status":"Playing"}})",
      R"({"type":"project","kind":"removal","uniqueIDs":"a1"})",
      R"({"type":"project","kind":"insertion","uniqueIDs":[]})",
      R"({"kind":"removal","uniqueIDs":["a1"]})",
      R"({"type":42})",
  };
  for (auto e : generalEvents) general->receive(event(e));
  const char* projectEvents[] = {
      R"({"type":"project","kind":"removal","uniqueIDs":["a1"]})",
      R"({"type":"item property","itemUniqueID":"nope","changes":{"text":"x"}})",
      R"({"type":"project property","changes":{"colour":"red"}})",
      R"({"type":"project property","changes":"status"})",
      R"({"type":"item property","changes":{"text":"x"}})",
  };
  for (auto e : projectEvents) projectA->receive(event(e));
  EXPECT_EQ(projectIDs(), before);
  EXPECT_TRUE(delegate->calls().empty());
  EXPECT_FALSE(console.containsSubstring("projects (Total"));
}

TEST_F(ControllerFixture, StatusEventsReportOnlyStartsAndStopsAndPublishedChangesTheList) {
  connectWithFakes();
  auto socketA = sockets.latest("projects/a1/update");
  delegate->clear();
  const char* statuses[] = {"Playing", "Playing", "Paused", "Stopped", "Playing"};
  for (auto status : statuses) {
    boost::json::object e = event(R"({"type":"project property","changes":{}})");
    e["changes"].as_object()["status"] = status;
    socketA->receive(e);
  }
  EXPECT_TRUE(controller->isProjectWithNamePlaying("Show_A"));
  // No list change: only the moments it started and stopped playing.
  EXPECT_EQ(delegate->calls(),
            (std::vector<std::string>{"cgProjectDidStart a1", "cgProjectDidStop a1",
                                      "cgProjectDidStart a1"}));
  delegate->clear();

  socketA->receive(event(R"({"type":"project property","changes":{"published":false}})"));
  EXPECT_EQ(publishedIDs(), (std::vector<std::string>{"b2"}));
  EXPECT_EQ(delegate->count("cgProjectsDidChange"), 1);

  auto socketC = sockets.latest("projects/c3/update");
  socketC->receive(event(R"({"type":"project property","changes":{"published":1}})"));
  EXPECT_EQ(publishedIDs(), (std::vector<std::string>{"b2", "c3"}));
  EXPECT_EQ(delegate->count("cgProjectsDidChange"), 2);
}

TEST_F(ControllerFixture, ItemPropertyUpdatesTheItemAndReportsNewTextsOfPublishedFields) {
  connectWithFakes();
  auto socketA = sockets.latest("projects/a1/update");
  delegate->clear();
  socketA->receive(
      event(R"({"type":"item property","itemUniqueID":"t1","changes":{"text":"Goodbye"}})"));
  EXPECT_EQ(controller->valueForTextFieldAttributeWithName("Show_A Title"), "Goodbye");
  // The same text again, or a change that is not a text, reports nothing.
  socketA->receive(
      event(R"({"type":"item property","itemUniqueID":"t1","changes":{"text":"Goodbye"}})"));
  socketA->receive(
      event(R"({"type":"item property","itemUniqueID":"t1","changes":{"defaultValue":"d"}})"));
  // An image item's text is no text field of the host.
  socketA->receive(
      event(R"({"type":"item property","itemUniqueID":"g1","changes":{"text":"logo.png"}})"));
  // A new text of a field that stays: that one field, not the project's list of fields.
  EXPECT_EQ(delegate->calls(), (std::vector<std::string>{"cgTextOfFieldDidChange Show_A Title"}));
}

TEST_F(ControllerFixture, ProjectSocketOpeningRefreshesStatusAndItems) {
  connectWithFakes();
  auto project = controller->projectWithUniqueID("a1");
  emulator->setProjectStatus("a1", "Playing");  // announced only on the real channel
  emulator->changeItem("a1", "t1", event(R"({"text":"Fresh"})"));
  EXPECT_FALSE(project->isPlaying());
  sockets.latest("projects/a1/update")->open();
  EXPECT_TRUE(project->isPlaying());
  EXPECT_EQ(controller->valueForTextFieldAttributeWithName("Show_A Title"), "Fresh");
  EXPECT_EQ(console.count("Socket MainUpdate Socket 'Show_A' (127.0.0.1) did open"), 1);
}

// The server's reports reach only open channels: what changed while a project's channel was
// opening comes with the refresh that its opening makes, and the delegate must hear of it as
// it would of a report.
TEST_F(ControllerFixture, ProjectSocketOpeningReportsWhatTheRefreshChanged) {
  connectWithFakes();
  auto socketA = sockets.latest("projects/a1/update");
  auto socketB = sockets.latest("projects/b2/update");
  delegate->clear();
  emulator->setProjectStatus("a1", "Playing");
  emulator->changeItem("a1", "t1", event(R"({"text":"Fresh"})"));
  socketA->open();
  EXPECT_EQ(delegate->calls(), (std::vector<std::string>{"cgProjectDidStart a1",
                                                         "cgTextOfFieldDidChange Show_A Title"}));
  // Nothing changed since: a reconnection's refresh reports nothing.
  delegate->clear();
  socketA->reconnect();
  EXPECT_TRUE(delegate->calls().empty());
  // A stop missed while the channel was down comes with the next reconnection.
  emulator->setProjectStatus("a1", "Stopped");
  socketA->reconnect();
  EXPECT_EQ(delegate->calls(), (std::vector<std::string>{"cgProjectDidStop a1"}));
  // A text field that went from the published items changes what the owner shows too.
  delegate->clear();
  emulator->changeItem("b2", "h1", event(R"({"published":false})"));
  socketB->open();
  EXPECT_EQ(delegate->calls(), (std::vector<std::string>{"cgTextFieldsDidChange Show_B"}));
}

// The published flag as well: a project withdrawn or published while its channel was opening
// leaves or joins the published list with the refresh, not only at the next reload.
TEST_F(ControllerFixture, ProjectSocketOpeningCatchesUpOnThePublishedFlag) {
  connectWithFakes();
  auto socketA = sockets.latest("projects/a1/update");
  auto socketC = sockets.latest("projects/c3/update");
  ASSERT_EQ(publishedIDs(), (std::vector<std::string>{"a1", "b2"}));
  delegate->clear();
  emulator->setProjectPublished("a1", false);  // announced only on the real channel
  socketA->open();
  EXPECT_EQ(publishedIDs(), (std::vector<std::string>{"b2"}));
  EXPECT_EQ(delegate->count("cgProjectsDidChange"), 1);
  emulator->setProjectPublished("c3", true);
  socketC->open();
  EXPECT_EQ(publishedIDs(), (std::vector<std::string>{"b2", "c3"}));
  EXPECT_EQ(delegate->count("cgProjectsDidChange"), 2);
  // Unchanged since: a reconnection's refresh leaves the list and the delegate alone.
  delegate->clear();
  socketA->reconnect();
  socketC->reconnect();
  EXPECT_EQ(publishedIDs(), (std::vector<std::string>{"b2", "c3"}));
  EXPECT_EQ(delegate->count("cgProjectsDidChange"), 0);
}

TEST_F(ControllerFixture, NotTrackingByProjectMeansNoProjectSocketsAndNoItemRequests) {
  delegate->track = false;
  connectWithFakes();
  EXPECT_EQ(controller->projects().size(), 3u);
  EXPECT_EQ(sockets.count(), 1u);
  EXPECT_TRUE(requestsTo("projects/a1/items").empty());
}

TEST_F(ControllerFixture, FailedReloadLeavesTheListEmpty) {
  emulator->setReplyMode(didi::emulator::ReplyMode::HtmlError, "projects");
  connectWithFakes();
  EXPECT_TRUE(controller->projects().empty());
}

TEST_F(ControllerFixture, RemovingAllOfAnEmptyListStillEmptiesThePublishedList) {
  makeController(true);
  int publishedChanges = 0;
  auto observation = controller->addObserver("publishedProjects",
                                             [&](const didi::Change&) { ++publishedChanges; });
  controller->removeAllProjects();
  EXPECT_EQ(publishedChanges, 1);
  EXPECT_EQ(delegate->count("cgProjectsDidChange"), 0);
  EXPECT_FALSE(console.containsSubstring("removed"));
}

TEST_F(ControllerFixture, PublishedListIsByIdentityAndNotifiesOncePerChange) {
  makeController(true);
  std::vector<didi::Change> changes;
  auto observation = controller->addObserver("publishedProjects",
                                             [&](const didi::Change& c) { changes.push_back(c); });
  auto a = CGProject::create();
  a->setUniqueID("same");
  auto b = CGProject::create();
  b->setUniqueID("same");
  controller->addPublishedProject(a);
  controller->addPublishedProject(a);
  controller->addPublishedProject(b);
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[1].kind, didi::ChangeKind::Insertion);
  EXPECT_EQ(changes[1].indexes, (std::vector<std::size_t>{1}));
  auto copy = controller->publishedProjects();
  controller->removePublishedProject(CGProject::create());  // not a member: nothing
  controller->removePublishedProject(a);
  ASSERT_EQ(changes.size(), 3u);
  EXPECT_EQ(changes[2].kind, didi::ChangeKind::Removal);
  EXPECT_EQ(changes[2].indexes, (std::vector<std::size_t>{0}));
  EXPECT_EQ(copy.size(), 2u);  // the array handed out earlier did not change
}

// Events, commands, lookups and resets from many threads at once (run under TSan).
TEST_F(ControllerFixture, ConcurrentEventsCommandsAndResetsDoNotRaceOrDeadlock) {
  auto general = connectWithFakes();
  delegate->defaults["Show_A"] = true;
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    for (int i = 0; i < 20 && !stop; ++i) {
      general->receive(event(R"({"type":"project","kind":"replacement","uniqueIDs":["c3"]})"));
    }
  });
  threads.emplace_back([&] {
    for (int i = 0; i < 50 && !stop; ++i) {
      if (auto s = sockets.latest("projects/a1/update")) {
        s->receive(event(R"({"type":"project property","changes":{"status":"Playing"}})"));
        s->receive(event(R"({"type":"item property","itemUniqueID":"t1","changes":{"text":"x"}})"));
      }
    }
  });
  threads.emplace_back([&] {
    for (int i = 0; i < 20 && !stop; ++i) {
      controller->startProject(controller->projectWithName("Show_B"));
      controller->setValueForTextFieldWithName("y", "Show_A Sub");
      (void)controller->availableTextFieldNamesInPublishedProjects();
    }
  });
  for (int i = 0; i < 5; ++i) {
    didi::asyncMain([c = controller] { c->resetValuesToDefaults(); });
    mainLoop.runUntil([] { return false; }, 20ms);
  }
  for (auto& t : threads) t.join();
  mainLoop.pump();
  EXPECT_EQ(controller->projects().size(), 3u);
  EXPECT_NE(controller->projectWithUniqueID("c3"), nullptr);
}
