/*
 * Tests key-based notifications: observers register per key and receive a Change carrying the key,
 * an initial flag, a kind and indexes. A declared dependency makes a notification of one key also
 * reach observers of the derived key. Registration returns an Observation token whose reset or
 * destruction ends the callback, even when done inside a running notification or after the
 * observed object is gone. Callbacks run synchronously on the thread that calls notifyObservers.
 */
#include "platform/Observable.h"

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

using didi::Change;
using didi::ChangeKind;
using didi::Observation;

namespace {

// "status" is derived from "connected" and "authenticated", as a status text would be.
class Connection : public didi::Observable {
 public:
  // Only this one dependency is declared: notifying connected or authenticated also notifies
  // status, and no key notifies projects.
  Connection() { declareDependentKey("status", {"connected", "authenticated"}); }
};

// Captures this, so each test declares its recorders before the tokens, which are destroyed first
// and stop the callbacks before the recorder goes.
struct Recorder {
  std::vector<Change> changes;
  didi::ObserverCallback callback() {
    return [this](const Change& change) { changes.push_back(change); };
  }
};

}  // namespace

TEST(Observable, InitialOptionNotifiesOnceAtRegistrationOnly) {
  Connection connection;
  Recorder withInitial;
  Recorder without;
  // The true argument delivers one initial Change synchronously inside addObserver, before any
  // notifyObservers call.
  auto a = connection.addObserver("connected", withInitial.callback(), true);
  auto b = connection.addObserver("connected", without.callback());
  ASSERT_EQ(withInitial.changes.size(), 1u);
  EXPECT_TRUE(withInitial.changes[0].initial);
  EXPECT_EQ(withInitial.changes[0].key, "connected");
  EXPECT_TRUE(without.changes.empty());
  connection.notifyObservers("connected");
  ASSERT_EQ(withInitial.changes.size(), 2u);
  EXPECT_FALSE(withInitial.changes[1].initial);
  EXPECT_EQ(without.changes.size(), 1u);
}

TEST(Observable, ChangingADependencyNotifiesTheDerivedKeyButNotTheOtherWayRound) {
  Connection connection;
  Recorder status;
  Recorder connected;
  Recorder unrelated;
  auto a = connection.addObserver("status", status.callback());
  auto b = connection.addObserver("connected", connected.callback());
  auto c = connection.addObserver("projects", unrelated.callback());

  connection.notifyObservers("connected");
  connection.notifyObservers("authenticated");
  // Two changes, one per dependency, each reported under the key status rather than the
  // dependency's own key.
  ASSERT_EQ(status.changes.size(), 2u);
  EXPECT_EQ(status.changes[0].key, "status");
  EXPECT_EQ(connected.changes.size(), 1u);

  connection.notifyObservers("status");
  EXPECT_EQ(status.changes.size(), 3u);
  EXPECT_EQ(connected.changes.size(), 1u) << "a derived key must not notify its dependencies";
  EXPECT_TRUE(unrelated.changes.empty());
}

TEST(Observable, ListChangesCarryTheirKindAndIndexes) {
  Connection connection;
  Recorder projects;
  auto token = connection.addObserver("projects", projects.callback());
  connection.notifyObservers("projects", ChangeKind::Insertion, {0, 2});
  ASSERT_EQ(projects.changes.size(), 1u);
  EXPECT_EQ(projects.changes[0].kind, ChangeKind::Insertion);
  EXPECT_EQ(projects.changes[0].indexes, (std::vector<std::size_t>{0, 2}));
}

TEST(Observable, ObserverRemovedDuringANotificationIsNotCalledAfterwards) {
  Connection connection;
  int firstCalls = 0;
  int secondCalls = 0;
  Observation second;
  auto first = connection.addObserver("connected", [&](const Change&) {
    ++firstCalls;
    second.reset();  // removes an observer that has not had its turn yet
  });
  // second is registered after first, so it would run after it; first resets it earlier in the
  // same round, and it is skipped in both rounds.
  second = connection.addObserver("connected", [&](const Change&) { ++secondCalls; });
  connection.notifyObservers("connected");
  connection.notifyObservers("connected");
  EXPECT_EQ(firstCalls, 2);
  EXPECT_EQ(secondCalls, 0);
  EXPECT_FALSE(second.active());
}

TEST(Observable, ObserverAddedOrRemovingItselfDuringANotificationIsSafe) {
  Connection connection;
  std::vector<Observation> added;
  int addedCalls = 0;
  int selfCalls = 0;
  std::optional<Observation> self;
  // self is an optional so the callback can refer to the token before addObserver has returned it.
  self = connection.addObserver("connected", [&](const Change&) {
    ++selfCalls;
    self->reset();  // the callback running is the one being removed
    added.push_back(connection.addObserver("connected", [&](const Change&) { ++addedCalls; }));
  });
  // The observer added mid-round is left out of that round and first heard on the next one, while
  // the self-removed one runs once only.
  connection.notifyObservers("connected");
  EXPECT_EQ(selfCalls, 1);
  EXPECT_EQ(addedCalls, 0) << "an observer added during a notification joined it";
  connection.notifyObservers("connected");
  EXPECT_EQ(selfCalls, 1);
  EXPECT_EQ(addedCalls, 1);
}

TEST(Observable, TokenMayOutliveTheObservedObject) {
  auto connection = std::make_unique<Connection>();
  Recorder recorder;
  Observation token = connection->addObserver("connected", recorder.callback());
  EXPECT_TRUE(token.active());
  Observation moved = std::move(token);
  EXPECT_FALSE(token.active());
  EXPECT_TRUE(moved.active());
  connection.reset();
  // Destroying the Connection deactivates the token that still refers to it.
  EXPECT_FALSE(moved.active());
  moved.reset();  // must not touch the destroyed object
  EXPECT_TRUE(recorder.changes.empty());
}

TEST(Observable, ResetTokenStopsNotificationsAndReleasesTheCallback) {
  Connection connection;
  auto captured = std::make_shared<int>(0);
  std::weak_ptr<int> watch = captured;
  int calls = 0;
  auto token = connection.addObserver("connected", [&calls, captured](const Change&) { ++calls; });
  // From here the callback's copy is the only owner, so watch expiring shows that reset destroyed
  // the callback itself.
  captured.reset();
  connection.notifyObservers("connected");
  token.reset();
  connection.notifyObservers("connected");
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(watch.expired());
}

TEST(Observable, NotificationsRunOnTheThreadThatMakesTheChange) {
  Connection connection;
  std::thread::id notifiedOn;
  auto token = connection.addObserver(
      "status", [&](const Change&) { notifiedOn = std::this_thread::get_id(); });
  std::thread changer([&] { connection.notifyObservers("authenticated"); });
  // Read before join, since a joined thread's get_id returns the default id.
  const auto changerId = changer.get_id();
  changer.join();
  EXPECT_EQ(notifiedOn, changerId);
}

TEST(Observable, ConcurrentNotifyAndRegistrationDoNotRaceNorLoseNotifications) {
  Connection connection;
  // Registered before the churn: it must hear every notification exactly once, however the
  // registrations and removals of other observers interleave with them.
  std::atomic<int> steady{0};
  auto steadyToken = connection.addObserver("status", [&](const Change&) { ++steady; });
  std::atomic<int> calls{0};
  std::thread notifier([&] {
    for (int i = 0; i < 2000; ++i) connection.notifyObservers("connected");
  });
  // Each token dies at the end of its iteration, so at most one churned observer is live at a time
  // and each of the 2000 notifications reaches at most one of them, hence the upper bound.
  for (int i = 0; i < 2000; ++i) {
    auto token = connection.addObserver("status", [&](const Change&) { ++calls; });
  }
  notifier.join();
  EXPECT_EQ(steady.load(), 2000);
  EXPECT_LE(calls.load(), 2000);
  // Every churned observer is gone: one more notification reaches the steady one alone.
  const int churned = calls.load();
  connection.notifyObservers("authenticated");
  EXPECT_EQ(steady.load(), 2001);
  EXPECT_EQ(calls.load(), churned);
}
