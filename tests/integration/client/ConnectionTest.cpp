// The connection lifecycle of the CG server client: the general update socket, the checks that
// accompany an opening, the status text and the reports to the delegate.
#include "ControllerTestSupport.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/Observable.h"
#include "support/SilentTcpServer.h"

using namespace std::chrono_literals;

TEST_F(ControllerFixture, StatusTextFollowsTheFlagsAndConnectingWinsOverEverything) {
  makeController(true);
  struct Row {
    bool connecting, connected, authenticated, compatible;
    const char* text;
  };
  const Row rows[] = {
      {true, true, true, true, "Connecting"},
      {true, false, false, false, "Connecting"},
      {false, true, true, true, "Connected"},
      {false, true, true, false, "Connected"},
      {false, true, false, true, "Invalid Password"},
      {false, false, true, true, "Not Connected"},
      {false, false, false, false, "Can not connect. Remote Protocol versions are incompatible."},
  };
  for (const auto& r : rows) {
    controller->setIsConnecting(r.connecting);
    controller->setIsConnected(r.connected);
    controller->setIsAuthenticated(r.authenticated);
    controller->setIsCompatible(r.compatible);
    EXPECT_EQ(controller->connectionStatusString(), r.text)
        << r.connecting << r.connected << r.authenticated << r.compatible;
  }
}

TEST_F(ControllerFixture, StatusTextObserversHearOfEachFlagChange) {
  makeController(true);
  int notified = 0;
  auto observation =
      controller->addObserver("connectionStatusString", [&](const didi::Change&) { ++notified; });
  controller->setIsConnecting(true);
  controller->setIsAuthenticated(true);
  controller->setIsCompatible(false);
  controller->setIsConnected(true);
  EXPECT_EQ(notified, 4);
  controller->setIsConnected(true);  // unchanged: nothing
  EXPECT_EQ(notified, 4);
}

TEST_F(ControllerFixture, OpeningMarksConnectedChecksVersionAndPasswordAndLoadsTheList) {
  auto general = connectWithFakes();
  EXPECT_EQ(general->host(), "127.0.0.1");
  EXPECT_EQ(general->portNumber(), emulator->port());
  EXPECT_EQ(general->protocol(), "v1.1.CGUpdates");
  EXPECT_EQ(general->displayName(), "General Update Socket");
  EXPECT_DOUBLE_EQ(general->lastTimeout(), 5.0);
  EXPECT_EQ(console.count("Start Connection to 127.0.0.1:" + std::to_string(emulator->port())), 1);
  EXPECT_EQ(console.count("Socket General Update Socket (127.0.0.1) did open"), 1);

  EXPECT_TRUE(waitFor([&] { return controller->connectionStatusString() == "Connected"; }));
  EXPECT_TRUE(waitFor([&] { return controller->serverVersion() == "3.0.1 (187)"; }));
  EXPECT_EQ(projectIDs(), (std::vector<std::string>{"a1", "b2", "c3"}));
  EXPECT_EQ(publishedIDs(), (std::vector<std::string>{"a1", "b2"}));
  EXPECT_EQ(console.count("adding 3 projects (Total 3)"), 1);
  // Every project, published or not, got its items and a project update socket.
  for (auto id : {"a1", "b2", "c3"}) {
    auto socket = sockets.latest(std::string("projects/") + id + "/update");
    ASSERT_NE(socket, nullptr) << id;
    EXPECT_EQ(socket->protocol(), "v1.1.CGProjectMainUpdates");
    EXPECT_EQ(socket->connectCalls(), 1);
    EXPECT_EQ(requestsTo(std::string("projects/") + id + "/items").size(), 1u) << id;
  }
  EXPECT_EQ(sockets.latest("projects/a1/update")->displayName(), "MainUpdate Socket 'Show_A'");
  auto showA = controller->projectWithName("Show_A");
  ASSERT_NE(showA, nullptr);
  ASSERT_EQ(showA->publishedItems()->size(), 3u);  // the unpublished item is not held
  EXPECT_FALSE(delegate->reportsOffMainThread());
}

TEST_F(ControllerFixture, WrongPasswordShowsInvalidPasswordWhileConnected) {
  makeController(true, "not the password");
  controller->connect();
  controller->updateAuthenticationStatus();
  auto general = generalSocketAskedToConnect();
  ASSERT_NE(general, nullptr);
  general->open();
  EXPECT_TRUE(waitFor([&] { return controller->isProjectListReloaded(); }));
  // Connected but not (yet) authenticated reads "Invalid Password" even before the first check
  // has answered: wait for a check to have reached the server as well.
  EXPECT_TRUE(waitFor([&] {
    return controller->connectionStatusString() == "Invalid Password" &&
           !requestsTo("authenticate").empty();
  }));
  // The password went to the server as the query value, exactly.
  auto checks = requestsTo("authenticate");
  ASSERT_FALSE(checks.empty());
  EXPECT_EQ(checks.back().queryValue("password"), "not the password");
}

TEST_F(ControllerFixture, ReportsFollowTheTransitionsOfTheGeneralSocket) {
  auto general = connectWithFakes();
  EXPECT_EQ(delegate->reports(), (std::vector<std::string>{"cgDidConnect"}));

  // Loss, then the socket's own reconnection: a disconnect and a new connect report.
  general->loseConnection();
  EXPECT_TRUE(waitFor([&] { return delegate->reports().size() == 2; }));
  EXPECT_EQ(controller->connectionStatusString(), "Not Connected");
  EXPECT_EQ(console.count("Socket General Update Socket (127.0.0.1) did lose Connection"), 1);
  general->reconnect();
  EXPECT_TRUE(waitFor([&] { return delegate->reports().size() == 3; }));
  EXPECT_EQ(console.count("Socket General Update Socket (127.0.0.1) did Automatically Reconnect"),
            1);
  EXPECT_EQ(console.count("Socket General Update Socket (127.0.0.1) did open"), 2);

  // A failure to open while connected: cgDidDisconnect, then cgDidNotConnect.
  general->failToOpen();
  EXPECT_TRUE(waitFor([&] { return delegate->reports().size() == 5; }));
  // A failure while already disconnected: cgDidNotConnect alone.
  general->failToOpen();
  EXPECT_TRUE(waitFor([&] { return delegate->reports().size() == 6; }));
  // A close by the server.
  general->open();
  ASSERT_TRUE(waitFor([&] { return delegate->reports().size() == 7; }));
  general->closeByServer();
  EXPECT_TRUE(waitFor([&] { return delegate->reports().size() == 8; }));
  EXPECT_EQ(delegate->reports(),
            (std::vector<std::string>{"cgDidConnect", "cgDidDisconnect", "cgDidConnect",
                                      "cgDidDisconnect", "cgDidNotConnect", "cgDidNotConnect",
                                      "cgDidConnect", "cgDidDisconnect"}));
  EXPECT_FALSE(delegate->reportsOffMainThread());
}

// Each report reads the flag when it runs on the main thread: two quick changes before the
// main thread gets to them give two reports of the latest value.
TEST_F(ControllerFixture, QuickChangesAreReportedWithTheValueCurrentWhenTheReportRuns) {
  auto general = connectWithFakes();
  delegate->clear();
  general->loseConnection();
  general->reconnect();
  EXPECT_TRUE(waitFor([&] { return delegate->reports().size() == 2; }));
  EXPECT_EQ(delegate->reports(), (std::vector<std::string>{"cgDidConnect", "cgDidConnect"}));
}

TEST_F(ControllerFixture, ChangedHostWhileConnectedSwapsSocketsWithoutAConnectReport) {
  auto general = connectWithFakes();
  // Same server under another name: the old socket must go, silently.
  controller->setHostName("localhost");
  controller->connect();
  ASSERT_TRUE(waitFor([&] { return sockets.latest("update") != general; }));
  auto second = sockets.latest("update");
  EXPECT_FALSE(general->hasDelegate());
  EXPECT_EQ(general->disconnectCalls(), 1);  // it was connected: told to disconnect
  EXPECT_TRUE(controller->isConnected());    // nothing reported the old socket's end
  ASSERT_TRUE(waitFor([&] { return second->connectCalls() == 1; }));
  EXPECT_TRUE(controller->projects().empty());

  second->open();  // the whole opening runs, but the flag did not change: no cgDidConnect
  EXPECT_TRUE(waitFor([&] { return controller->projects().size() == 3; }));
  mainLoop.pump();
  EXPECT_EQ(delegate->count("cgDidConnect"), 1);

  // The same change, now failing: cgDidDisconnect, then cgDidNotConnect.
  controller->setHostName("127.0.0.1");
  controller->connect();
  ASSERT_TRUE(waitFor([&] { return sockets.latest("update") != second; }));
  auto third = sockets.latest("update");
  ASSERT_TRUE(waitFor([&] { return third->connectCalls() == 1; }));
  third->failToOpen();
  EXPECT_TRUE(waitFor([&] { return delegate->reports().size() == 3; }));
  EXPECT_EQ(delegate->reports(),
            (std::vector<std::string>{"cgDidConnect", "cgDidDisconnect", "cgDidNotConnect"}));
}

TEST_F(ControllerFixture, ConnectWhileConnectedOrConnectingKeepsSocketAndList) {
  auto general = connectWithFakes();
  controller->connect();
  controller->connect();
  controller->updateAuthenticationStatus();  // a marker: runs after both connect tasks
  ASSERT_TRUE(waitFor([&] { return requestsTo("authenticate").size() >= 3; }));
  EXPECT_EQ(sockets.count(), 4u);  // general + three project sockets, nothing new
  EXPECT_EQ(general->connectCalls(), 1);
  EXPECT_EQ(controller->projects().size(), 3u);
}

TEST_F(ControllerFixture, ConnectAfterCloseReusesTheSocketAndEmptiesTheList) {
  auto general = connectWithFakes();
  general->closeByServer();
  controller->connect();
  ASSERT_TRUE(waitFor([&] { return general->connectCalls() == 2; }));
  EXPECT_EQ(sockets.latest("update"), general);
  EXPECT_TRUE(controller->projects().empty());
  EXPECT_TRUE(publishedIDs().empty());
  // The project sockets went with their projects.
  for (auto id : {"a1", "b2", "c3"}) {
    auto s = sockets.latest(std::string("projects/") + id + "/update");
    EXPECT_FALSE(s->hasDelegate());
    EXPECT_EQ(s->disconnectCalls(), 1);
  }
}

// The socket is given up when disconnect is called, and told to end its attempt: whoever else
// still holds it, it must not go on dialling.
TEST_F(ControllerFixture, DisconnectWhileConnectingGivesTheSocketUpAtOnceAndHearsNothingMore) {
  makeController(true);
  controller->connect();
  ASSERT_TRUE(waitFor([&] { return sockets.latest("update") != nullptr; }));
  auto general = sockets.latest("update");
  ASSERT_TRUE(waitFor([&] { return general->connectCalls() == 1; }));
  EXPECT_TRUE(waitFor([&] { return controller->connectionStatusString() == "Connecting"; }));
  controller->disconnect();
  EXPECT_TRUE(controller->webSocket() == nullptr);
  EXPECT_EQ(general->disconnectCalls(), 1);
  EXPECT_FALSE(general->hasDelegate());
  general->open();  // too late: nobody hears it
  mainLoop.pump();
  EXPECT_TRUE(delegate->reports().empty());
  EXPECT_FALSE(controller->isConnected());
  // Nothing is connecting any more, and the status says so.
  EXPECT_FALSE(controller->isConnecting());
  EXPECT_EQ(controller->connectionStatusString(), "Not Connected");
}

// A stop that lands while the socket is opening, after the opening checked that the socket is
// still wanted and before it marks the connection open: the status never reads "Connected"
// after the stop. The stop is made from inside the opening, from an observer of the first flag
// the opening sets, which places it exactly in that window.
TEST_F(ControllerFixture, AStopWhileTheSocketOpensLeavesTheStatusNotConnected) {
  makeController(true);
  controller->connect();
  auto general = generalSocketAskedToConnect();
  ASSERT_NE(general, nullptr);
  general->refuseProtocol();  // the opening below changes this flag, and observers hear it
  bool stopped = false;
  auto observation =
      controller->addObserver(RESTCGController::Key::isCompatible, [&](const didi::Change&) {
        if (stopped || !controller->isCompatible()) return;
        stopped = true;
        controller->disconnect();
      });
  general->open();
  ASSERT_TRUE(stopped);
  EXPECT_FALSE(controller->isConnected());
  EXPECT_EQ(controller->connectionStatusString(), "Not Connected");
  mainLoop.pump();
  EXPECT_FALSE(controller->isConnected());
  EXPECT_EQ(controller->connectionStatusString(), "Not Connected");
}

TEST_F(ControllerFixture, EmptyHostInstallsNoSocketAndReportsNothing) {
  makeController(true);
  controller->setHostName("");
  controller->connect();
  controller->updateAuthenticationStatus();
  mainLoop.runUntil([] { return false; }, 200ms);
  EXPECT_EQ(sockets.count(), 0u);
  EXPECT_TRUE(delegate->reports().empty());
  EXPECT_EQ(controller->connectionStatusString(), "Not Connected");
}

TEST_F(ControllerFixture, ProtocolRefusalMakesTheStatusIncompatibleUntilTheNextOpening) {
  makeController(true);
  controller->connect();
  auto general = generalSocketAskedToConnect();
  ASSERT_NE(general, nullptr);
  general->refuseProtocol();
  general->failToOpen();
  EXPECT_TRUE(waitFor([&] {
    return controller->connectionStatusString() ==
           "Can not connect. Remote Protocol versions are incompatible.";
  }));
  EXPECT_EQ(console.count("Socket General Update Socket (127.0.0.1) does not support protocol "
                          "'v1.1.CGUpdates'"),
            1);
  general->open();
  EXPECT_TRUE(controller->isCompatible());
}

TEST_F(ControllerFixture, VersionTextTakesOnlyTheWellFormedParts) {
  makeController(true);
  controller->checkServerVersion();
  EXPECT_TRUE(waitFor([&] { return controller->serverVersion() == "3.0.1 (187)"; }));
  emulator->setReplyMode(didi::emulator::ReplyMode::MalformedJSON, "version");
  controller->checkServerVersion();
  EXPECT_TRUE(waitFor([&] { return controller->serverVersion().empty(); }));
}

TEST_F(ControllerFixture, AuthenticationKeepsItsValueWhenTheRequestFails) {
  makeController(true);
  controller->updateAuthenticationStatus();
  ASSERT_TRUE(waitFor([&] { return controller->isAuthenticated(); }));
  emulator->stop();
  controller->updateAuthenticationStatus();
  controller->checkServerVersion();  // runs after the check on the same queue
  ASSERT_TRUE(waitFor([&] { return controller->serverVersion().empty(); }));
  EXPECT_TRUE(controller->isAuthenticated());
}

TEST_F(ControllerFixture, SetByNameFallsBackOnlyForNull) {
  makeController(true);
  controller->setFallbackPassword("5807");
  EXPECT_TRUE(controller->setValueForKey(nullptr, "portNumber"));
  EXPECT_EQ(controller->portNumber(), 2001);
  EXPECT_TRUE(controller->setValueForKey(nullptr, "password"));
  EXPECT_EQ(controller->password(), "5807");
  EXPECT_TRUE(controller->setValueForKey("", "password"));
  EXPECT_EQ(controller->password(), "");
  EXPECT_TRUE(controller->setValueForKey(nullptr, "hostName"));
  EXPECT_EQ(controller->hostName(), "");
  EXPECT_TRUE(controller->setValueForKey(8080, "portNumber"));
  EXPECT_EQ(controller->portNumber(), 8080);
  EXPECT_FALSE(controller->setValueForKey("8080", "portNumber"));
  EXPECT_FALSE(controller->setValueForKey(nullptr, "noSuchKey"));
}

TEST_F(ControllerFixture, TeardownClosesEverySocketAndTellsNobody) {
  auto general = connectWithFakes();
  mainLoop.pump();
  delegate->clear();
  std::vector<std::shared_ptr<FakeWebSocket>> projectSockets;
  for (auto id : {"a1", "b2", "c3"}) {
    projectSockets.push_back(sockets.latest(std::string("projects/") + id + "/update"));
  }
  // Work still queued holds the controller: teardown happens when the last of it is done.
  std::weak_ptr<RESTCGController> weak = controller;
  controller.reset();
  ASSERT_TRUE(waitFor([&] { return weak.expired(); }));
  mainLoop.pump();
  EXPECT_TRUE(delegate->calls().empty());
  EXPECT_EQ(general->disconnectCalls(), 1);
  EXPECT_FALSE(general->hasDelegate());
  for (auto& s : projectSockets) {
    EXPECT_EQ(s->disconnectCalls(), 1);
    EXPECT_FALSE(s->hasDelegate());
  }
}

// With the real WebSocket client: the server goes away and comes back; the client reconnects
// by itself and the controller reloads the list.
TEST_F(ControllerFixture, RealSocketsReconnectAfterTheServerRestarts) {
  makeController(false);
  controller->connect();
  controller->updateAuthenticationStatus();
  ASSERT_TRUE(waitFor([&] { return controller->connectionStatusString() == "Connected"; }));
  ASSERT_TRUE(waitFor([&] { return controller->projects().size() == 3; }));
  ASSERT_TRUE(waitFor([&] { return emulator->openWebSocketCount() == 4; }));

  emulator->stop();
  ASSERT_TRUE(waitFor([&] { return delegate->count("cgDidDisconnect") == 1; }));
  EXPECT_EQ(controller->connectionStatusString() == "Connected", false);
  ASSERT_TRUE(emulator->restart());
  ASSERT_TRUE(waitFor([&] { return delegate->count("cgDidConnect") == 2; }, 30s));
  ASSERT_TRUE(waitFor([&] { return controller->isProjectListReloaded(); }, 30s));
  EXPECT_EQ(projectIDs(), (std::vector<std::string>{"a1", "b2", "c3"}));
  EXPECT_TRUE(waitFor([&] { return emulator->openWebSocketCount() == 4; }, 30s));
}

TEST_F(ControllerFixture, RealSocketRefusedProtocolShowsIncompatible) {
  emulator->setProtocolMode(didi::emulator::ProtocolMode::Other);
  makeController(false);
  controller->connect();
  EXPECT_TRUE(waitFor([&] {
    return controller->connectionStatusString() ==
           "Can not connect. Remote Protocol versions are incompatible.";
  }));
  EXPECT_FALSE(controller->isConnected());
}

TEST_F(ControllerFixture, RealSocketFirstAttemptFailingReportsNotConnectedOnce) {
  emulator->stop();
  makeController(false);
  controller->connect();
  EXPECT_TRUE(waitFor([&] { return delegate->count("cgDidNotConnect") == 1; }));
  EXPECT_EQ(delegate->reports(), (std::vector<std::string>{"cgDidNotConnect"}));
  // The server comes up later: the client's own retries connect, and the list loads.
  ASSERT_TRUE(emulator->restart());
  EXPECT_TRUE(waitFor([&] { return delegate->count("cgDidConnect") == 1; }, 30s));
  EXPECT_TRUE(waitFor([&] { return controller->projects().size() == 3; }, 30s));
}

// A server that takes the TCP connections and never answers: the socket's opening hangs, and
// so does the password check queued right after the connect (as the plug-in's start does),
// which holds up the connection queue for its whole idle time-out. A disconnect must not wait
// behind it: the socket stops dialling and reporting when disconnect is called.
TEST_F(ControllerFixture, DisconnectWhileConnectingToASilentServerStopsDiallingAndReportsAtOnce) {
  SilentTcpServer server;
  ASSERT_TRUE(server.isListening());
  makeController(false);
  controller->setPortNumber(server.port());
  controller->connect();
  controller->updateAuthenticationStatus();
  // The socket's connection and the password check's.
  ASSERT_TRUE(server.waitForAccepted(2, 10s));
  ASSERT_TRUE(waitFor([&] { return controller->connectionStatusString() == "Connecting"; }));

  std::mutex mutex;
  std::vector<std::string> statuses;
  auto observation = controller->addObserver("connectionStatusString", [&](const didi::Change&) {
    std::lock_guard lock(mutex);
    statuses.push_back(controller->connectionStatusString());
  });
  console.clear();
  controller->disconnect();
  EXPECT_TRUE(controller->webSocket() == nullptr);

  // Longer than the attempt's 5-second time-out plus the first retry (at most 0.625 s).
  mainLoop.runUntil([] { return false; }, 7s);
  EXPECT_EQ(server.acceptedCount(), 2u) << "the given-up socket dialled again";
  EXPECT_TRUE(delegate->calls().empty());
  // This socket's lines name the silent server's port (a socket of an earlier test in the same
  // process may still be saying goodbye to its own server).
  EXPECT_FALSE(console.containsSubstring("127.0.0.1:" + std::to_string(server.port())))
      << "the socket went on";
  std::lock_guard lock(mutex);
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), "Connecting"), 0)
      << "the status went back to Connecting";
  EXPECT_EQ(controller->connectionStatusString(), "Not Connected");
}

// A connect's attempt is told once how it ended: after the opening's password check, or the
// failed opening, the server's protocol refusal, no address, or a disconnect that came first.
// (What a connection test shows.)
TEST_F(ControllerFixture, ConnectTellsItsAttemptHowItEndedOnce) {
  struct Case {
    const char* what;
    std::string password;  // the controller's; the emulator's is "5807"
    std::string host;
    std::function<void(const std::shared_ptr<FakeWebSocket>&)> act;  // on the attempt's socket
    ConnectionAttemptOutcome expected;
  };
  const std::vector<Case> cases = {
      {"connected", "5807", "127.0.0.1", [](const auto& s) { s->open(); },
       ConnectionAttemptOutcome::Connected},
      {"password refused", "wrong", "127.0.0.1", [](const auto& s) { s->open(); },
       ConnectionAttemptOutcome::PasswordRefused},
      {"unreachable", "5807", "127.0.0.1", [](const auto& s) { s->failToOpen(); },
       ConnectionAttemptOutcome::Unreachable},
      {"incompatible", "5807", "127.0.0.1", [](const auto& s) { s->refuseProtocol(); },
       ConnectionAttemptOutcome::Incompatible},
      {"no address", "5807", "", nullptr, ConnectionAttemptOutcome::NoAddress},
      {"interrupted", "5807", "127.0.0.1", nullptr, ConnectionAttemptOutcome::Interrupted},
  };
  std::shared_ptr<FakeWebSocket> previous;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    makeController(true, c.password);
    controller->setHostName(c.host);
    std::mutex mutex;
    std::vector<ConnectionAttemptOutcome> told;
    controller->connect([&](ConnectionAttemptOutcome outcome) {
      std::lock_guard lock(mutex);
      told.push_back(outcome);
    });
    if (!c.host.empty()) {
      // This controller's socket, not an earlier case's.
      std::shared_ptr<FakeWebSocket> general;
      ASSERT_TRUE(waitFor([&] {
        general = sockets.latest("update");
        return general && general != previous && general->connectCalls() == 1;
      }));
      previous = general;
      if (c.act) {
        c.act(general);
      } else {
        controller->disconnect();
      }
    }
    ASSERT_TRUE(waitFor([&] {
      std::lock_guard lock(mutex);
      return !told.empty();
    }));
    // Whatever comes later (the socket's closing, a second check) tells the attempt nothing.
    const auto settled = std::make_shared<std::atomic<bool>>(false);
    const auto observation = controller->addObserver(
        "serverVersion", [settled](const didi::Change&) { *settled = true; });
    controller->updateAuthenticationStatus();
    controller->disconnect();
    controller->checkServerVersion();  // a marker: runs after both
    ASSERT_TRUE(waitFor([&] { return settled->load(); }));
    std::lock_guard lock(mutex);
    EXPECT_EQ(told, std::vector<ConnectionAttemptOutcome>{c.expected});
  }
}
