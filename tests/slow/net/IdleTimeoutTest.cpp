// The real timeouts, at their real lengths: the HTTP client's 10-second idle timeout (a reply
// that never comes fails, a slow but live reply does not) and the WebSocket client's default
// keep-alive detection of a dead server.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "cg3-emulator/CG3Emulator.h"
#include "host/OrbelClientWebSocket.h"
#include "net/HttpClient.h"
#include "net/OrbelClientWebSocketOptions.h"
#include "net/WebSocketFactory.h"
#include "support/Eventually.h"

namespace {

using namespace std::chrono_literals;
using didi::emulator::CG3Emulator;
using didi::emulator::ReplyMode;
using Clock = std::chrono::steady_clock;

// Converts the steady-clock interval to fractional seconds so bounds such as 9.5 s can be compared
// directly, and a wall-clock change during the wait cannot skew it.
double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The black-holed server accepts the request and never replies, so the only way out for the client
// is its idle timeout; the lower bound of 9.5 s leaves half a second of margin under the 10-second
// timeout.
TEST(HttpIdleTimeout, ReplyThatNeverComesFailsWithATimeoutAfterTheIdleTime) {
  CG3Emulator server;
  ASSERT_TRUE(server.start());
  server.setReplyMode(ReplyMode::BlackHole);
  didi::net::HttpClient client;
  // The bounds below assume this default, so the test stops here rather than reporting a
  // misleading timing if the default changes.
  ASSERT_EQ(client.idleTimeoutSeconds(), 10.0);
  const auto url =
      didi::net::HttpClient::makeURL("127.0.0.1", server.port(), "version?password=pw1");
  ASSERT_TRUE(url);

  const auto start = Clock::now();
  didi::Error error;
  EXPECT_FALSE(client.get(*url, &error));
  const double elapsed = secondsSince(start);
  // Puts the measured time in milliseconds into the test report, so a drift towards a bound shows
  // up before it fails.
  RecordProperty("elapsed_ms", static_cast<int>(elapsed * 1000));
  EXPECT_GE(elapsed, 9.5) << "gave up before the idle timeout";
  EXPECT_NE(error.localizedDescription.find("timed out"), std::string::npos)
      << error.localizedDescription;
  // The query string carries the password pw1; the error text must not echo the URL with it.
  EXPECT_EQ(error.localizedDescription.find("pw1"), std::string::npos);
}

TEST(HttpIdleTimeout, SlowButLiveReplyLongerThanTheIdleTimeSucceeds) {
  CG3Emulator server;
  ASSERT_TRUE(server.start());
  // About 130 bytes, one every 120 ms: some 15 s in all, never 10 s without a byte.
  server.setTrickleInterval(120ms);
  server.setReplyMode(ReplyMode::Trickle);
  didi::net::HttpClient client;
  const auto start = Clock::now();
  didi::Error error;
  const auto response =
      client.get(*didi::net::HttpClient::makeURL("127.0.0.1", server.port(), "version"), &error);
  const double elapsed = secondsSince(start);
  RecordProperty("elapsed_ms", static_cast<int>(elapsed * 1000));
  ASSERT_TRUE(response) << error.localizedDescription << " after " << elapsed << " s";
  EXPECT_EQ(response->statusCode, 200);
  EXPECT_NE(response->body.find("\"version\""), std::string::npos) << response->body;
  // Checks the setup rather than the client: if the trickle finished in under 10 s, a success
  // would say nothing about whether the client keeps waiting while bytes still arrive.
  EXPECT_GT(elapsed, 10.0) << "the reply was not slow enough to test the idle timeout";
}

// Only counts opens and losses. The counters are atomic because the test reads them through
// eventually while the socket may call back on another thread.
class Recorder : public OrbelClientWebSocketDelegate {
 public:
  void socketDidOpen(const Socket&) override { ++opened; }
  void socketDidClose(const Socket&) override {}
  void socketDidLoseConnection(const Socket&) override { ++lost; }
  void socketDidReceiveEvent(const Socket&, const boost::json::object&) override {}
  std::atomic<int> opened{0};
  std::atomic<int> lost{0};
};

TEST(WebSocketKeepAlive, DeadServerIsDetectedWithTheDefaultTiming) {
  // Puts the keep-alive timing back to its default so this test measures the default, not timing
  // shortened by an earlier test in the same process.
  didi::net::OrbelClientWebSocketOptions::resetTimingForTesting();
  CG3Emulator server;
  ASSERT_TRUE(server.start());
  auto recorder = std::make_shared<Recorder>();
  auto socket =
      didi::net::WebSocketFactory::create("127.0.0.1", server.port(), "update", "v1.1.CGUpdates");
  socket->setDelegate(recorder);
  ASSERT_TRUE(socket->connectWithTimeout(5.0));
  // Both ends must see the open connection before the freeze; freezing during the handshake would
  // test a failed connect, not keep-alive detection.
  ASSERT_TRUE(eventually([&] { return recorder->opened == 1; }, 10s));
  ASSERT_TRUE(eventually([&] { return server.openWebSocketCount() == 1; }, 10s));
  // Frozen sockets stop answering, pings included; the clock starts only after this so the
  // measured time covers just the silence.
  server.setWebSocketsFrozen(true);
  const auto start = Clock::now();
  // Pings after 5 s of silence, lost after 10 s without an answer: within 15 s.
  EXPECT_TRUE(eventually([&] { return recorder->lost == 1; }, 25s));
  RecordProperty("elapsed_ms", static_cast<int>(secondsSince(start) * 1000));
  // 4.5 s is the 5-second idle wait before the first ping minus a margin, so a loss reported
  // sooner means the connection was dropped without a ping.
  EXPECT_GE(secondsSince(start), 4.5) << "a quiet connection was dropped before any ping";
  // Clears the delegate first, so this deliberate disconnect does not report to the recorder;
  // unfreezing then lets the server finish with the socket.
  socket->setDelegate({});
  socket->disconnect();
  server.setWebSocketsFrozen(false);
}

}  // namespace
