// WebSocket client at scale: opens 500 sockets to the emulator (time to open all, thread count,
// resident memory), then receives 100,000 small messages on one socket through the delegate,
// against a bare Beast read loop on the same emulator in the same run. Prints figures; never
// fails.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <boost/json/parse.hpp>

#include "cg3-emulator/CG3Emulator.h"
#include "host/OrbelClientWebSocket.h"
#include "net/WebSocketFactory.h"
#include "platform/ConsoleLog.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
// Count of client sockets opened together in the first phase; the wait below gives all of them 60
// s to report either outcome.
constexpr int kSockets = 500;
constexpr int kMessages = 100000;
constexpr const char* kProtocol = "v1.1.CGUpdates";

// Reads one field of /proc/self/status by matching "Name:" as a line prefix and trimming spaces
// and tabs after the colon. For example, "Threads:\t7" with name "Threads" gives "7". It returns
// "?" when no line matches and an empty string when the value is blank.
std::string statusField(const std::string& name) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(name + ":", 0) == 0) {
      const auto start = line.find_first_not_of(" \t", name.size() + 1);
      return start == std::string::npos ? "" : line.substr(start);
    }
  }
  return "?";
}

// Elapsed seconds, measured on the steady clock so that a wall-clock change cannot skew a rate.
double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Only counts callbacks. The counters are atomic because the wait predicates in main read them
// while the sockets' callbacks update them.
class Counter : public OrbelClientWebSocketDelegate {
 public:
  void socketDidOpen(const Socket&) override { ++opened; }
  void socketCouldNotOpen(const Socket&) override { ++failed; }
  void socketDidClose(const Socket&) override {}
  void socketDidReceiveEvent(const Socket&, const boost::json::object&) override { ++events; }
  std::atomic<int> opened{0};
  std::atomic<int> failed{0};
  std::atomic<int> events{0};
};

// Sends kMessages small JSON objects, each with a running "n", for example
// {"type":"project","n":0}. Both rate runs call it from a thread of its own.
void sendMessages(didi::emulator::CG3Emulator& server) {
  for (int i = 0; i < kMessages; ++i) {
    server.sendOnGeneralChannel(R"({"type":"project","n":)" + std::to_string(i) + "}");
  }
}

// The bare loop: one synchronous Beast client reading messages as fast as they come.
double bareBeastMessagesPerSecond(didi::emulator::CG3Emulator& server) {
  namespace beast = boost::beast;
  namespace websocket = beast::websocket;
  boost::asio::io_context context;
  boost::asio::ip::tcp::resolver resolver(context);
  websocket::stream<boost::asio::ip::tcp::socket> ws(context);
  boost::asio::connect(ws.next_layer(),
                       resolver.resolve("127.0.0.1", std::to_string(server.port())));
  // Requests the same subprotocol as the client sockets, so both runs go through the same kind of
  // handshake.
  ws.set_option(websocket::stream_base::decorator([](websocket::request_type& request) {
    request.set(beast::http::field::sec_websocket_protocol, kProtocol);
  }));
  ws.handshake("127.0.0.1:" + std::to_string(server.port()), "/update");
  // Timing starts only once the emulator counts exactly this one socket as open.
  didi::emulator::CG3Emulator::waitUntil([&] { return server.openWebSocketCount() == 1; }, 10s);

  const auto start = Clock::now();
  std::thread sender([&] { sendMessages(server); });
  beast::flat_buffer buffer;
  int received = 0;
  beast::error_code ec;
  // Stops at kMessages decoded objects or at the first read error; after an error the rate covers
  // what arrived.
  while (received < kMessages) {
    ws.read(buffer, ec);
    if (ec) break;
    // Decoded like the client does, so the comparison is of the delivery machinery only.
    boost::system::error_code parseError;
    const auto value = boost::json::parse(beast::buffers_to_string(buffer.data()), parseError);
    if (!parseError && value.is_object()) ++received;
    // Empties the buffer so the next read does not append to this message.
    buffer.consume(buffer.size());
  }
  // The clock stops at the last message read, before waiting for the sender thread.
  const double seconds = secondsSince(start);
  sender.join();
  ws.close(websocket::close_code::normal, ec);
  // Only messages decoded as JSON objects count. For example, 100,000 messages in 0.5 s give
  // 200,000 per second.
  return received / seconds;
}

}  // namespace

int main() {
  didi::setConsoleLogToStderr(false);
  didi::emulator::CG3Emulator server;
  // Even a failed start returns 0, in keeping with the bench never failing.
  if (!server.start()) {
    std::printf("websocket: the emulator did not start\n");
    return 0;
  }
  // Baselines are taken before any client socket exists, so the later readings show what the open
  // sockets add.
  const std::string threadsBefore = statusField("Threads");
  const std::string rssBefore = statusField("VmRSS");

  // One counter is shared by all sockets, so opened plus failed reaches kSockets once every socket
  // has reported.
  auto counter = std::make_shared<Counter>();
  std::vector<std::shared_ptr<OrbelClientWebSocket>> sockets;
  // The timing covers both issuing every connect in the loop and the wait for all outcomes.
  const auto start = Clock::now();
  for (int i = 0; i < kSockets; ++i) {
    auto socket =
        didi::net::WebSocketFactory::create("127.0.0.1", server.port(), "update", kProtocol);
    socket->setDelegate(counter);
    socket->connectWithTimeout(5.0);
    sockets.push_back(std::move(socket));
  }
  didi::emulator::CG3Emulator::waitUntil(
      [&] { return counter->opened + counter->failed >= kSockets; }, 60s);
  const double openSeconds = secondsSince(start);
  std::printf("%d sockets: %d open, %d failed, in %.3f s\n", kSockets, counter->opened.load(),
              counter->failed.load(), openSeconds);
  std::printf("  threads %s before, %s with all open (emulator's included)\n",
              threadsBefore.c_str(), statusField("Threads").c_str());
  std::printf("  resident memory %s before, %s with all open (emulator's included)\n",
              rssBefore.c_str(), statusField("VmRSS").c_str());
  // The counter is detached from each socket before the sockets are released.
  for (auto& s : sockets) s->setDelegate({});
  sockets.clear();
  // The next phase checks for exactly one open socket, so every earlier socket must be gone first.
  didi::emulator::CG3Emulator::waitUntil([&] { return server.openWebSocketCount() == 0; }, 30s);

  // One socket, many messages, through the delegate.
  auto one = std::make_shared<Counter>();
  auto socket =
      didi::net::WebSocketFactory::create("127.0.0.1", server.port(), "update", kProtocol);
  socket->setDelegate(one);
  socket->connectWithTimeout(5.0);
  // The first wait is for the client's open callback, the second for the emulator's own count.
  didi::emulator::CG3Emulator::waitUntil([&] { return one->opened == 1; }, 10s);
  didi::emulator::CG3Emulator::waitUntil([&] { return server.openWebSocketCount() == 1; }, 10s);
  // Sent from a thread of its own while the messages are read, as for the bare loop below.
  const auto messagesStart = Clock::now();
  std::thread sender([&] { sendMessages(server); });
  // If fewer than kMessages events arrive within 120 s, the rate uses the count reached.
  didi::emulator::CG3Emulator::waitUntil([&] { return one->events >= kMessages; }, 120s);
  const double ourRate = one->events / secondsSince(messagesStart);
  sender.join();
  // The delegate is cleared, then the socket is disconnected and released, and the wait for zero
  // open sockets follows. The bare loop's check for exactly one open socket depends on that.
  socket->setDelegate({});
  socket->disconnect();
  socket.reset();
  didi::emulator::CG3Emulator::waitUntil([&] { return server.openWebSocketCount() == 0; }, 10s);

  const double bareRate = bareBeastMessagesPerSecond(server);
  std::printf("%d messages on one socket\n", kMessages);
  std::printf("  through the delegate  %.0f messages/s\n", ourRate);
  std::printf("  bare Beast read loop  %.0f messages/s\n", bareRate);
  // With a bare rate of zero, no ratio is printed.
  if (bareRate > 0) std::printf("  ratio delegate / bare: %.2f\n", ourRate / bareRate);
  // The fields are the delegate rate, then the bare rate.
  std::printf("@ delegate_messages_per_s %.0f %.0f\n", ourRate, bareRate);  // for scripts/bench
  return 0;
}
