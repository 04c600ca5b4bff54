// The WebSocket client (Boost.Beast) against the emulator's update channels on 127.0.0.1:
// opening and the sub-protocol check, events, closes and losses, automatic reconnection, the
// connecting flag, the delegate's lifetime rules and the callback threads.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <boost/json.hpp>

#include "cg3-emulator/CG3Emulator.h"
#include "host/OrbelClientWebSocket.h"
#include "net/OrbelClientWebSocketOptions.h"
#include "net/WebSocketFactory.h"
#include "support/ConsoleCapture.h"
#include "support/Eventually.h"
#include "support/SilentTcpServer.h"

namespace {

using namespace std::chrono_literals;
using didi::emulator::CG3Emulator;
using didi::emulator::ProtocolMode;
using didi::net::OrbelClientWebSocketOptions;
using didi::net::WebSocketFactory;
using Socket = std::shared_ptr<OrbelClientWebSocket>;

// Sub-protocol every socket in these tests asks for on the general update channel, unless a case
// passes another; the first test checks it arrives as the upgrade request's sec-websocket-protocol
// header.
constexpr const char* kGeneralProtocol = "v1.1.CGUpdates";
// Upper bound for the blocking gate and for the SilentTcpServer waits, so that a failing case ends
// instead of hanging.
constexpr auto kWait = 10s;

// Records every callback; counts calls that overlap (there must be none for one socket).
class Recorder : public OrbelClientWebSocketDelegate {
 public:
  // Each callback reduces to a name passed to record, so tests can compare the whole sequence of
  // callbacks with a vector of strings.
  void socketDidOpen(const Socket& s) override { record("open", s); }
  void socketCouldNotOpen(const Socket& s) override { record("couldNotOpen", s); }
  void socketDoesNotSupportProtocol(const Socket& s) override { record("noProtocol", s); }
  void socketDidClose(const Socket& s) override { record("close", s); }
  void socketDidLoseConnection(const Socket& s) override { record("lose", s); }
  void socketDidAutomaticallyReconnect(const Socket& s) override { record("reconnect", s); }
  // The event object is stored before record adds the "event" name, so once waitFor("event", n)
  // succeeds, events() already holds at least n objects.
  void socketDidReceiveEvent(const Socket& s, const boost::json::object& event) override {
    {
      std::lock_guard lock(mutex_);
      events_.push_back(event);
    }
    record("event", s);
  }

  // Returns a copy taken under the lock, so a test can inspect it while callbacks on other threads
  // keep appending.
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::vector<boost::json::object> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::size_t count(const std::string& name) const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count(calls_.begin(), calls_.end(), name));
  }
  // Polls count through eventually; n counts every call of that name so far, so waitFor("open", 2)
  // needs a second opening, not a new one after the check.
  bool waitFor(const std::string& name, std::size_t n = 1) const {
    return eventually([&] { return count(name) >= n; });
  }
  int overlaps() const { return overlaps_.load(); }
  // Flags read inside socketDidOpen / socketDidAutomaticallyReconnect: connected, not connecting.
  bool flagsWrongAtOpen() const { return flagsWrong_.load(); }
  std::set<std::thread::id> threads() const {
    std::lock_guard lock(mutex_);
    return threads_;
  }

  std::function<void(const std::string&)> hook;  // runs inside each callback

 private:
  // fetch_add returns the previous value: above zero means another callback of this recorder is
  // still inside record. Overlaps are counted across every socket sharing the recorder, so tests
  // check them only where one socket uses it.
  void record(const std::string& name, const Socket& socket) {
    if (inFlight_.fetch_add(1) > 0) ++overlaps_;
    // Inside an open or reconnect callback the socket must already report connected and no longer
    // connecting; any other reading sets the sticky flag that flagsWrongAtOpen returns.
    if ((name == "open" || name == "reconnect") &&
        (!socket->isConnected() || socket->isConnecting())) {
      flagsWrong_ = true;
    }
    {
      std::lock_guard lock(mutex_);
      calls_.push_back(name);
      threads_.insert(std::this_thread::get_id());
    }
    // The hook runs after the call is recorded and outside the mutex, so it may block on a gate or
    // release the socket without deadlocking readers. inFlight_ stays raised meanwhile, so a
    // second callback during a blocked hook counts as an overlap.
    if (hook) hook(name);
    inFlight_.fetch_sub(1);
  }

  // Mutable so that the const readers can lock it.
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  std::vector<boost::json::object> events_;
  std::set<std::thread::id> threads_;
  std::atomic<int> inFlight_{0};
  std::atomic<int> overlaps_{0};
  std::atomic<bool> flagsWrong_{false};
};

// A listener that accepts and reads, and never answers: an opening handshake that hangs.
class SilentListener {
 public:
  // Port 0 in the zeroed address lets the kernel pick a free loopback port; getsockname reads back
  // the one chosen.
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_, 4);
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  // Closes the accepted connection first, if one was accepted, then the listening socket.
  ~SilentListener() {
    if (client_ >= 0) ::close(client_);
    ::close(fd_);
  }
  int port() const { return port_; }
  // Accepts one connection and reads its request (bounded).
  bool acceptAndReadRequest() {
    // Waits at most 10 000 ms for a connection; false means no client dialled.
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) return false;
    client_ = ::accept(fd_, nullptr, nullptr);
    std::string data;
    // An HTTP request may arrive in several reads; it is complete at the blank line ending its
    // headers.
    while (data.find("\r\n\r\n") == std::string::npos) {
      pollfd c{client_, POLLIN, 0};
      if (::poll(&c, 1, 10000) <= 0) return false;
      char buffer[4096];
      const auto n = ::read(client_, buffer, sizeof buffer);
      // A read of 0 means the client closed before finishing its request, and below 0 is an error:
      // either ends the wait with false.
      if (n <= 0) return false;
      data.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
  }
  // Waits (bounded) for the client to close its end.
  bool clientClosed() {
    // The client sends nothing after its request, so the next read returns 0 on an orderly close
    // or below 0 on a reset. Both count as closed; data or no activity within 10 s gives false.
    pollfd c{client_, POLLIN, 0};
    if (::poll(&c, 1, 10000) <= 0) return false;
    char buffer[256];
    return ::read(client_, buffer, sizeof buffer) <= 0;
  }

 private:
  int fd_ = -1;
  int client_ = -1;
  int port_ = 0;
};

// Each test gets a new emulator and recorder. Timing is set process-wide and put back in TearDown,
// so shortened delays do not leak into other tests.
class WebSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Quick retries, so that reconnection is observed within the tests' bounds.
    OrbelClientWebSocketOptions::Timing timing;
    // With a 0.05 s first delay and a 0.2 s cap, several retries fit inside one wait of
    // eventually.
    timing.reconnectInitialDelaySeconds = 0.05;
    timing.reconnectMaxDelaySeconds = 0.2;
    OrbelClientWebSocketOptions::setTimingForTesting(timing);
    // An assertion in SetUp stops the test before its body if the emulator could not start.
    ASSERT_TRUE(server_.start());
  }
  void TearDown() override { OrbelClientWebSocketOptions::resetTimingForTesting(); }

  // Creates without connecting and attaches whatever recorder_ is at that moment; the loops that
  // replace recorder_ do so before calling this.
  Socket makeSocket(const std::string& path = "update",
                    const std::string& protocol = kGeneralProtocol) {
    auto socket = WebSocketFactory::create("127.0.0.1", server_.port(), path, protocol);
    socket->setDisplayName("Test Socket");
    socket->setDelegate(recorder_);
    return socket;
  }

  // Opens a socket on the general channel and waits until the server has it registered.
  Socket openSocket() {
    // EXPECT, not ASSERT, because gtest's fatal assertions only work in functions returning void.
    auto socket = makeSocket();
    EXPECT_TRUE(socket->connectWithTimeout(5.0));
    EXPECT_TRUE(recorder_->waitFor("open"));
    // Waiting for the server's count means messages sent next have a registered socket to reach.
    EXPECT_TRUE(eventually([&] { return server_.openWebSocketCount() == 1; }));
    return socket;
  }

  CG3Emulator server_;
  std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
};

// Before any attempt both flags are false; connectWithTimeout returning true means an attempt
// started, not that the socket is open.
TEST_F(WebSocketTest, OpensWithItsProtocolAndDeliversObjectMessagesInOrder) {
  auto socket = makeSocket();
  EXPECT_EQ(socket->host(), "127.0.0.1");
  EXPECT_EQ(socket->path(), "update");
  EXPECT_EQ(socket->protocol(), kGeneralProtocol);
  EXPECT_FALSE(socket->isConnecting());
  EXPECT_FALSE(socket->isConnected());

  ASSERT_TRUE(socket->connectWithTimeout(5.0));
  ASSERT_TRUE(recorder_->waitFor("open"));
  EXPECT_TRUE(socket->isConnected());
  EXPECT_FALSE(recorder_->flagsWrongAtOpen());
  // On an open socket a new attempt is refused and returns false.
  EXPECT_FALSE(socket->connectWithTimeout(5.0)) << "a second attempt started on an open socket";
  ASSERT_TRUE(eventually([&] { return server_.openWebSocketCount() == 1; }));
  EXPECT_EQ(server_.openWebSocketPaths(), std::vector<std::string>{"update"});
  // The last request the emulator logged is this socket's upgrade; the header key is looked up in
  // lower case.
  const auto upgrade = server_.requestLog().back();
  EXPECT_EQ(upgrade.headers.at("sec-websocket-protocol"), kGeneralProtocol);

  // Fifty messages sent in a row; each carries its index n so that delivery order can be checked
  // one by one.
  for (int i = 0; i < 50; ++i) {
    server_.sendOnGeneralChannel(R"({"type":"project","n":)" + std::to_string(i) + "}");
  }
  ASSERT_TRUE(recorder_->waitFor("event", 50));
  const auto events = recorder_->events();
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(events[i].at("n").as_int64(), i) << "events out of order";
    EXPECT_EQ(events[i].at("type").as_string(), "project");
  }
  // One socket with this recorder, so any overlap would mean two of its callbacks ran at once.
  EXPECT_EQ(recorder_->overlaps(), 0);
}

// Of the six messages, five are not JSON objects: plain text, an array, a number, a string and a
// truncated object.
TEST_F(WebSocketTest, MessagesThatAreNotJSONObjectsAreDroppedWithOneConsoleLine) {
  ConsoleCapture console;
  auto socket = openSocket();
  for (const char* text : {"not json", "[1,2,3]", "42", "\"text\"", "{\"broken\":", "{\"ok\":1}"}) {
    server_.sendOnGeneralChannel(text);
  }
  // Only the last message is an object, so this single event arrives after all the dropped ones.
  ASSERT_TRUE(recorder_->waitFor("event"));
  ASSERT_EQ(recorder_->events().size(), 1u);
  EXPECT_EQ(recorder_->events()[0].at("ok").as_int64(), 1);
  // The dropped messages came before the good one on the same lane: their lines are there.
  EXPECT_EQ(console.count("dropped a message that is not a JSON object"), 5u);
  EXPECT_EQ(recorder_->count("event"), 1u);
  EXPECT_TRUE(socket->isConnected()) << "a bad message closed the connection";
}

// Omit and Other both leave the socket without the protocol it asked for; the recorder is replaced
// each round, so counts belong to one mode.
TEST_F(WebSocketTest, ServerAnsweringWithoutOurProtocolIsRefused) {
  for (const auto mode : {ProtocolMode::Omit, ProtocolMode::Other}) {
    SCOPED_TRACE(static_cast<int>(mode));
    server_.setProtocolMode(mode);
    recorder_ = std::make_shared<Recorder>();
    auto socket = makeSocket();
    ASSERT_TRUE(socket->connectWithTimeout(5.0));
    ASSERT_TRUE(recorder_->waitFor("noProtocol"));
    // The client closes the connection it got from such a server, so the emulator's count falls
    // back to zero.
    EXPECT_TRUE(eventually([&] { return server_.openWebSocketCount() == 0; }))
        << "the connection to a server without our protocol stayed open";
    EXPECT_FALSE(socket->isConnected());
    EXPECT_FALSE(socket->isConnecting());
    EXPECT_EQ(recorder_->count("open"), 0u);
    EXPECT_EQ(recorder_->count("reconnect"), 0u);
  }
}

// Three ways an upgrade is refused; only the "wrong protocol" case asks for a protocol other than
// kGeneralProtocol.
TEST_F(WebSocketTest, RefusedUpgradeReportsCouldNotOpenOnce) {
  struct Case {
    const char* name;
    ProtocolMode mode;
    std::string path;
  };
  for (const auto& c : {Case{"server refuses", ProtocolMode::Refuse, "update"},
                        Case{"unknown channel", ProtocolMode::Normal, "projects/none/update"},
                        Case{"wrong protocol", ProtocolMode::Normal, "update"}}) {
    SCOPED_TRACE(c.name);
    server_.setProtocolMode(c.mode);
    recorder_ = std::make_shared<Recorder>();
    auto socket = c.name == std::string("wrong protocol") ? makeSocket(c.path, "v9.Wrong")
                                                          : makeSocket(c.path);
    ASSERT_TRUE(socket->connectWithTimeout(5.0));
    ASSERT_TRUE(recorder_->waitFor("couldNotOpen"));
    // Retries go on quietly: wait for a few more upgrade requests, then count the reports.
    const auto requests = server_.requestLog().size();
    ASSERT_TRUE(eventually([&] { return server_.requestLog().size() >= requests + 2; }))
        << "no automatic retry after a failed first attempt";
    // Still one report after the retries: failed retries are not told to the delegate again.
    EXPECT_EQ(recorder_->count("couldNotOpen"), 1u);
    EXPECT_EQ(recorder_->count("open"), 0u);
    // Clearing the delegate and disconnecting ends this socket's retries, so they do not add to
    // the request log that the next case counts.
    socket->setDelegate({});
    socket->disconnect();
  }
}

// A close from the server is reported as "close", and the automatic recovery as "reconnect", not
// "open".
TEST_F(WebSocketTest, ServerCloseIsReportedAsCloseThenReconnectsAutomatically) {
  auto socket = openSocket();
  server_.closeAllWebSockets();
  ASSERT_TRUE(recorder_->waitFor("reconnect"));
  // The exact sequence also proves no extra callback came between the close and the reconnection.
  EXPECT_EQ(recorder_->calls(), (std::vector<std::string>{"open", "close", "reconnect"}));
  EXPECT_TRUE(socket->isConnected());
  EXPECT_FALSE(recorder_->flagsWrongAtOpen());
}

// First the connections are dropped while the server keeps running, then the server itself is
// stopped and restarted.
TEST_F(WebSocketTest, LostConnectionIsReportedThenReconnectedOnceTheServerIsBack) {
  auto socket = openSocket();
  // Dropped connections with the server still there come back at once.
  server_.dropAllConnections();
  ASSERT_TRUE(recorder_->waitFor("reconnect"));
  EXPECT_EQ(recorder_->calls(), (std::vector<std::string>{"open", "lose", "reconnect"}));

  // A stopped server: the loss, quiet failed retries, then the reconnection after the restart.
  server_.stop();
  // The second loss comes from the stop; the count of 2 includes the one from the drop.
  ASSERT_TRUE(recorder_->waitFor("lose", 2));
  EXPECT_FALSE(socket->isConnected());
  // Snapshot taken while the server is down: the comparison below shows new upgrade requests after
  // the restart.
  const auto requests = server_.requestLog().size();
  ASSERT_TRUE(server_.restart());
  ASSERT_TRUE(recorder_->waitFor("reconnect", 2));
  // Retries while the server was down failed, yet the sequence shows only one lose and one
  // reconnect for that outage.
  EXPECT_EQ(recorder_->calls(),
            (std::vector<std::string>{"open", "lose", "reconnect", "lose", "reconnect"}))
      << "failed retries must not reach the delegate";
  EXPECT_GT(server_.requestLog().size(), requests);
  EXPECT_TRUE(socket->isConnected());
}

// With the server stopped the first attempt fails and is reported once as couldNotOpen; the
// success after the restart counts as a reconnect.
TEST_F(WebSocketTest, FailedFirstAttemptIsReportedThenReconnectsWhenTheServerStarts) {
  server_.stop();
  auto socket = makeSocket();
  ASSERT_TRUE(socket->connectWithTimeout(5.0));
  ASSERT_TRUE(recorder_->waitFor("couldNotOpen"));
  EXPECT_FALSE(socket->isConnected());
  ASSERT_TRUE(server_.restart());
  ASSERT_TRUE(recorder_->waitFor("reconnect"));
  EXPECT_EQ(recorder_->calls(), (std::vector<std::string>{"couldNotOpen", "reconnect"}));
  EXPECT_TRUE(socket->isConnected());
}

// The silent listener never answers the handshake, so the connecting state lasts long enough to
// observe.
TEST_F(WebSocketTest, IsConnectingIsObservableWithAnInitialReport) {
  // A handshake that hangs keeps the attempt under way until it is given up.
  SilentListener listener;
  auto socket = WebSocketFactory::create("127.0.0.1", listener.port(), "update", kGeneralProtocol);
  std::mutex mutex;
  std::vector<std::pair<bool, bool>> reports;  // (initial, isConnecting when told)
  // The third argument true gives an initial report at once, marked initial, before any change.
  auto observation = socket->addObserver(
      "isConnecting",
      [&](const didi::Change& change) {
        std::lock_guard lock(mutex);
        // isConnecting is read inside the report to record the value at the moment it is told.
        reports.emplace_back(change.initial, socket->isConnecting());
      },
      true);
  auto reportCount = [&] {
    std::lock_guard lock(mutex);
    return reports.size();
  };
  ASSERT_EQ(reportCount(), 1u);
  // 30 s, so the attempt cannot time out while the test watches it.
  ASSERT_TRUE(socket->connectWithTimeout(30.0));
  EXPECT_TRUE(socket->isConnecting()) << "not connecting right after the attempt started";
  ASSERT_TRUE(listener.acceptAndReadRequest());
  // Second report: the flag turned true.
  ASSERT_TRUE(eventually([&] { return reportCount() >= 2; }));
  // disconnect clears the flag synchronously, as the next line checks, but its report comes later,
  // hence the wait for a third.
  socket->disconnect();
  EXPECT_FALSE(socket->isConnecting());
  ASSERT_TRUE(eventually([&] { return reportCount() >= 3; }));
  {
    std::lock_guard lock(mutex);
    // Expected: initial false, then true once connecting, then false after the disconnect.
    EXPECT_EQ(reports,
              (std::vector<std::pair<bool, bool>>{{true, false}, {false, true}, {false, false}}));
  }

  // Against the emulator: the flag is reported false again once the socket is open.
  auto open = makeSocket();
  std::atomic<int> told{0};
  // No initial report here, so two reports mean true while connecting and false once open.
  auto second = open->addObserver("isConnecting", [&](const didi::Change&) { ++told; });
  ASSERT_TRUE(open->connectWithTimeout(5.0));
  ASSERT_TRUE(recorder_->waitFor("open"));
  EXPECT_TRUE(eventually([&] { return told.load() == 2; }));
  EXPECT_FALSE(open->isConnecting());
}

TEST_F(WebSocketTest, ClearedDelegateGetsNoFurtherCallbacks) {
  auto socket = openSocket();
  // Change reports share the socket's callback lane: once the reconnection has been reported to
  // the observer, every callback queued before it has had its turn.
  std::atomic<int> connectingReports{0};
  std::atomic<bool> sawConnected{false};
  // On the reconnection the flag goes true then false, so a report at or after the second one that
  // finds it false and connected marks the reconnection done.
  auto observation = socket->addObserver("isConnecting", [&](const didi::Change&) {
    ++connectingReports;
    if (connectingReports >= 2 && !socket->isConnecting() && socket->isConnected()) {
      sawConnected = true;
    }
  });
  // Cleared before the messages and the close, so none of their callbacks may reach recorder_.
  socket->setDelegate({});
  for (int i = 0; i < 20; ++i) server_.sendOnGeneralChannel(R"({"type":"project"})");
  server_.closeAllWebSockets();
  ASSERT_TRUE(eventually([&] { return sawConnected.load(); }));
  // Only the opening from before the clear was recorded: twenty events, a close and a reconnect
  // all went undelivered.
  EXPECT_EQ(recorder_->calls(), std::vector<std::string>{"open"});

  // A new delegate gets the callbacks from then on.
  auto second = std::make_shared<Recorder>();
  socket->setDelegate(second);
  server_.sendOnGeneralChannel(R"({"type":"after"})");
  ASSERT_TRUE(second->waitFor("event"));
  EXPECT_EQ(recorder_->calls(), std::vector<std::string>{"open"});
}

TEST_F(WebSocketTest, DisconnectClosesTheConnectionAndTheSameSocketCanConnectAgain) {
  auto socket = openSocket();
  // isConnected is false at once; the server's side closes later, hence the wait.
  socket->disconnect();
  EXPECT_FALSE(socket->isConnected());
  ASSERT_TRUE(eventually([&] { return server_.openWebSocketCount() == 0; }));

  ASSERT_TRUE(socket->connectWithTimeout(5.0));
  // A new connect after a disconnect is reported as an opening, so open reaches 2 and reconnect
  // stays 0.
  ASSERT_TRUE(recorder_->waitFor("open", 2)) << "a reconnect asked for is an opening";
  EXPECT_EQ(recorder_->count("reconnect"), 0u);
  ASSERT_TRUE(eventually([&] { return server_.openWebSocketCount() == 1; }));
}

TEST_F(WebSocketTest, ReleasingTheSocketInsideItsOwnCallbackClosesIt) {
  // The socket's only reference in the test lives in holder, so the hook can drop it from inside a
  // callback.
  auto holder = std::make_shared<Socket>(makeSocket());
  std::atomic<bool> released{false};
  recorder_->hook = [&](const std::string& name) {
    if (name == "event") {
      holder->reset();  // the callback's own reference keeps it alive until it returns
      released = true;
    }
  };
  ASSERT_TRUE((*holder)->connectWithTimeout(5.0));
  ASSERT_TRUE(recorder_->waitFor("open"));
  ASSERT_TRUE(eventually([&] { return server_.openWebSocketCount() == 1; }));
  server_.sendOnGeneralChannel("{}");
  // The hook has reset the last outside reference; the server's count then shows the connection
  // was closed when the object went.
  ASSERT_TRUE(eventually([&] { return released.load(); }));
  EXPECT_TRUE(eventually([&] { return server_.openWebSocketCount() == 0; }))
      << "the released socket stayed connected";
}

// With a 0.6 s idle timeout, keep-alive pings that go unanswered must end the connection.
TEST_F(WebSocketTest, FrozenPeerIsDetectedAsLostByKeepAlivePings) {
  OrbelClientWebSocketOptions::Timing timing = OrbelClientWebSocketOptions::timing();
  timing.idleTimeoutSeconds = 0.6;
  OrbelClientWebSocketOptions::setTimingForTesting(timing);
  auto socket = makeSocket();
  ASSERT_TRUE(socket->connectWithTimeout(2.0));
  ASSERT_TRUE(recorder_->waitFor("open"));
  ASSERT_TRUE(eventually([&] { return server_.openWebSocketCount() == 1; }));
  server_.sendOnGeneralChannel(R"({"first":1})");
  ASSERT_TRUE(recorder_->waitFor("event"));

  // While frozen, the emulator's web sockets stop responding, pings included; the client reports a
  // loss, then reconnects once they are unfrozen.
  server_.setWebSocketsFrozen(true);
  ASSERT_TRUE(recorder_->waitFor("lose"));
  server_.setWebSocketsFrozen(false);
  ASSERT_TRUE(recorder_->waitFor("reconnect"));
  EXPECT_EQ(recorder_->calls(), (std::vector<std::string>{"open", "event", "lose", "reconnect"}));
}

// A 0.2 s idle timeout: a silent server that answers pings must not be dropped.
TEST_F(WebSocketTest, IdleButLivePeerIsNotDroppedByPings) {
  OrbelClientWebSocketOptions::Timing timing = OrbelClientWebSocketOptions::timing();
  timing.idleTimeoutSeconds = 0.2;
  OrbelClientWebSocketOptions::setTimingForTesting(timing);
  auto socket = openSocket();
  // Ten idle periods without a message: answered pings keep the connection.
  EXPECT_FALSE(eventually([&] { return recorder_->count("lose") > 0; }, 2s))
      << "a live but quiet server was dropped";
  EXPECT_TRUE(socket->isConnected());
  EXPECT_EQ(recorder_->calls(), std::vector<std::string>{"open"});
}

// Two sockets on the same channel: one with a delegate that blocks in its first event, one with
// recorder_.
TEST_F(WebSocketTest, CallbackBlockedOnOneSocketStallsNoOtherSocket) {
  server_.setProtocolMode(ProtocolMode::Normal);
  auto blocked = std::make_shared<Recorder>();
  std::mutex gateMutex;
  std::condition_variable gateChanged;
  bool gateOpen = false;
  // Blocks each event callback until gateOpen, at most kWait; once opened, later events pass at
  // once.
  blocked->hook = [&](const std::string& name) {
    if (name != "event") return;
    std::unique_lock lock(gateMutex);
    gateChanged.wait_for(lock, kWait, [&] { return gateOpen; });
  };
  auto first = makeSocket();
  first->setDelegate(blocked);
  auto second = makeSocket();  // delegate: recorder_
  ASSERT_TRUE(first->connectWithTimeout(5.0));
  ASSERT_TRUE(second->connectWithTimeout(5.0));
  ASSERT_TRUE(blocked->waitFor("open"));
  ASSERT_TRUE(recorder_->waitFor("open"));
  ASSERT_TRUE(eventually([&] { return server_.openWebSocketCount() == 2; }));

  // Both sockets are on the general channel: every message reaches both.
  for (int i = 0; i < 20; ++i) server_.sendOnGeneralChannel(R"({"type":"project"})");
  // All twenty reach the free socket while the other one is blocked.
  EXPECT_TRUE(recorder_->waitFor("event", 20)) << "one blocked callback held up another socket";
  // The blocked socket is inside its first event's callback (on a loaded machine it may reach it
  // only after the other socket has had all twenty), and no second one starts beside it.
  ASSERT_TRUE(blocked->waitFor("event", 1));
  // Its second event must wait for the first callback to return, so the count stays at 1 while
  // blocked.
  EXPECT_EQ(blocked->count("event"), 1u) << "a socket's callbacks ran two at once";
  {
    std::lock_guard lock(gateMutex);
    // Set under the mutex, so the waiting predicate cannot miss the change between its check and
    // its wait.
    gateOpen = true;
  }
  gateChanged.notify_all();
  // The remaining nineteen events follow once the gate opens.
  EXPECT_TRUE(blocked->waitFor("event", 20));
  EXPECT_EQ(blocked->overlaps(), 0);
  // The callbacks never ran on the test's own thread.
  EXPECT_FALSE(blocked->threads().count(std::this_thread::get_id()));
}

// Reads the Threads line of /proc/self/status; substr(8) skips the eight characters of "Threads:",
// and stoi skips the spaces after it. Returns -1 if no such line is found.
int threadCount() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  return -1;
}

TEST_F(WebSocketTest, ThreadCountDoesNotGrowWithTheNumberOfSockets) {
  // The baseline is taken after one socket is open, so threads started by the first connection are
  // already counted.
  std::vector<Socket> sockets{openSocket()};
  const int before = threadCount();
  constexpr std::size_t kSockets = 100;
  while (sockets.size() < kSockets) {
    sockets.push_back(makeSocket());
    // The return value is not checked: all one hundred openings are awaited below, the first
    // socket included.
    sockets.back()->connectWithTimeout(5.0);
  }
  ASSERT_TRUE(recorder_->waitFor("open", kSockets));
  ASSERT_TRUE(eventually([&] { return server_.openWebSocketCount() == kSockets; }));
  // Fewer than four extra threads for ninety-nine more sockets.
  EXPECT_LT(threadCount(), before + 4) << "threads grow with sockets";
  // Delegates cleared before release, so closing sockets call back to no one.
  for (auto& s : sockets) s->setDelegate({});
  sockets.clear();
  EXPECT_TRUE(eventually([&] { return server_.openWebSocketCount() == 0; }))
      << "released sockets stayed connected";
}

// The socket is destroyed while its handshake hangs on the silent listener.
TEST_F(WebSocketTest, DestroyingTheSocketDuringAnAttemptCancelsItWithoutLeakingTheConnection) {
  SilentListener listener;
  auto socket = WebSocketFactory::create("127.0.0.1", listener.port(), "update", kGeneralProtocol);
  socket->setDelegate(recorder_);
  ASSERT_TRUE(socket->connectWithTimeout(30.0));
  ASSERT_TRUE(listener.acceptAndReadRequest());
  EXPECT_TRUE(socket->isConnecting());
  socket.reset();
  // The listener sees its client close, so the attempt's connection went with the object.
  EXPECT_TRUE(listener.clientClosed()) << "the abandoned attempt kept its connection";
  // Not even couldNotOpen: a destroyed socket reports nothing.
  EXPECT_TRUE(recorder_->calls().empty());
}

TEST_F(WebSocketTest, HandshakeThatHangsFailsAfterTheTimeout) {
  SilentListener listener;
  auto socket = WebSocketFactory::create("127.0.0.1", listener.port(), "update", kGeneralProtocol);
  socket->setDelegate(recorder_);
  // 0.3 s: the hanging handshake must be given up and reported as couldNotOpen.
  ASSERT_TRUE(socket->connectWithTimeout(0.3));
  ASSERT_TRUE(listener.acceptAndReadRequest());
  ASSERT_TRUE(recorder_->waitFor("couldNotOpen"));
  EXPECT_TRUE(listener.clientClosed());
  // Cleared so that retries after the reported failure call back to no one while the socket is
  // torn down.
  socket->setDelegate({});
}

// The owner lets a socket go by clearing its delegate and releasing it. Something else may still
// hold the object for a while (a task not yet run, a callback in flight): the attempt must end
// then, not when the last reference goes, and no retry may dial again.
TEST_F(WebSocketTest, SocketGivenUpWhileConnectingStopsDiallingThoughAnotherHolderKeepsIt) {
  // The server accepts connections and never answers, so the attempt stays connecting.
  SilentTcpServer server;
  ASSERT_TRUE(server.isListening());
  auto socket = WebSocketFactory::create("127.0.0.1", server.port(), "update", kGeneralProtocol);
  socket->setDelegate(recorder_);
  ASSERT_TRUE(socket->connectWithTimeout(2.0));
  ASSERT_TRUE(server.waitForAccepted(1, kWait));
  ASSERT_TRUE(socket->isConnecting());

  // A second reference keeps the object alive after the owner lets go.
  const Socket otherHolder = socket;
  socket->setDelegate({});
  socket.reset();
  // Giving it up ends the attempt at once, though the object still lives through otherHolder.
  EXPECT_FALSE(otherHolder->isConnecting()) << "the given-up attempt goes on";
  EXPECT_TRUE(server.waitForOpenAtMost(0, kWait)) << "the given-up attempt kept its connection";
  // Longer than the attempt's time-out plus the first retry (at most 1.25 x 0.05 s).
  EXPECT_FALSE(server.waitForAccepted(2, 3s)) << "the given-up socket dialled again";
  EXPECT_TRUE(recorder_->calls().empty());
}

TEST_F(WebSocketTest, SocketGivenUpWhileWaitingToRetryDialsNoMoreThoughAnotherHolderKeepsIt) {
  OrbelClientWebSocketOptions::Timing timing = OrbelClientWebSocketOptions::timing();
  // A 1.0 s first delay leaves a clear window while the retry waits.
  timing.reconnectInitialDelaySeconds = 1.0;
  OrbelClientWebSocketOptions::setTimingForTesting(timing);
  SilentTcpServer server;
  ASSERT_TRUE(server.isListening());
  // The owner's reference is wrapped so the hook can drop it; otherHolder keeps the object alive
  // after that.
  auto owner = std::make_shared<Socket>(
      WebSocketFactory::create("127.0.0.1", server.port(), "update", kGeneralProtocol));
  const Socket otherHolder = *owner;
  // The failure is reported once the retry is scheduled: the owner lets go right there.
  // Captured by value: the hook stays with the recorder after the test.
  auto givenUp = std::make_shared<std::atomic<bool>>(false);
  // Captured by value, so the hook keeps owner and givenUp alive for as long as the recorder holds
  // it.
  recorder_->hook = [owner, givenUp](const std::string& name) {
    // Acts only on the first couldNotOpen while the owner still holds the socket; later calls
    // return at once.
    if (name != "couldNotOpen" || !*owner) return;
    (*owner)->setDelegate({});
    owner->reset();
    *givenUp = true;
  };
  (*owner)->setDelegate(recorder_);
  // 0.2 s against a server that never answers: the attempt fails and couldNotOpen reaches the
  // hook.
  ASSERT_TRUE(otherHolder->connectWithTimeout(0.2));
  ASSERT_TRUE(server.waitForAccepted(1, kWait));
  ASSERT_TRUE(eventually([&] { return givenUp->load(); }));

  // Longer than the retry delay (at most 1.25 x 1.0 s).
  EXPECT_FALSE(server.waitForAccepted(2, 2500ms)) << "the given-up socket retried";
  EXPECT_FALSE(otherHolder->isConnecting());
  EXPECT_EQ(recorder_->calls(), std::vector<std::string>{"couldNotOpen"});
}

}  // namespace
