// Self-tests of the CG server emulator over real sockets, through the raw client of RawPeer.h.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "RawPeer.h"
#include "cg3-emulator/CG3Emulator.h"
#include "support/Eventually.h"
#include "support/LocalEmulator.h"

namespace {

using didi::emulator::CG3Emulator;
using didi::emulator::ProtocolMode;
using didi::emulator::ReplyMode;
using namespace rawpeer;
// Throws on text that is not JSON, so it is used only where a JSON body is expected; checks that
// must survive a non-JSON reply use the error_code overload instead.
json::value parse(const std::string& text) {
  return json::parse(text);
}

// Each test gets its own emulator loaded with the default fixture, so state changed by one test
// never reaches another; SetUp stops the test at once if the emulator could not be started,
// printing the reported error.
class CG3EmulatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    didi::Error error;
    emu_ = startLocalEmulator(CG3Emulator::defaultFixture(), &error);
    ASSERT_TRUE(emu_) << error.localizedDescription;
    port_ = emu_->port();
    // Every exchange below connects to this port, so a zero here would leave all of them without a
    // listener.
    ASSERT_NE(port_, 0);
  }

  std::unique_ptr<CG3Emulator> emu_;
  std::uint16_t port_ = 0;
};

// ---- the REST catalogue ----------------------------------------------------------------------

TEST_F(CG3EmulatorTest, EveryCatalogueEndpointAnswersWithTheDocumentedShape) {
  // Expected bodies are parsed and compared as JSON values, so the spacing, line breaks and key
  // order of the literals do not matter.
  struct Case {
    std::string method, target, body;
    int status;
    std::string expected;  // JSON, compared as a value; "" = check only the status
  };
  // The table mixes answers that report failure with status 200 (authenticate and unlock with a
  // wrong or missing password) and commands refused with 400, 401 or 404: a wrong password, an
  // unknown command, a body that is not JSON, a body without "text", and a text written to
  // lt-logo.
  const std::vector<Case> cases = {
      {"GET", "/version", "", 200, R"({"version":"3.0.1","build":187})"},
      {"GET", "/authenticate?password=5807", "", 200, R"({"success":true})"},
      {"GET", "/authenticate?password=0000", "", 200, R"({"success":false})"},
      {"GET", "/authenticate", "", 200, R"({"success":false})"},
      {"GET", "/unlock?password=bad", "", 200, R"({"success":false,"error":"Invalid password"})"},
      {"GET", "/projects/weather", "", 200, ""},
      {"GET", "/projects/nope", "", 404, R"({"success":false,"error":"project not found"})"},
      {"GET", "/projects/weather/items/wx-temperature", "", 200,
       R"({"uniqueID":"wx-temperature","displayName":"Temperature","type":"textField",
           "published":true,"defaultValue":"20 °C","text":"18 °C"})"},
      {"GET", "/projects/weather/items/nope", "", 404, ""},
      {"GET", "/projects?uids=weather,nope,lower-third", "", 200, ""},
      {"GET", "/projects?uids=", "", 200, "[]"},
      {"GET", "/projects/weather/stop?password=bad", "", 401,
       R"({"success":false,"error":"Invalid password"})"},
      {"GET", "/projects/weather/rewind?password=5807", "", 400, ""},
      {"GET", "/projects/nope/play?password=5807", "", 404,
       R"({"success":false,"error":"project not found"})"},
      {"PUT", "/projects/weather/items/wx-temperature?password=5807", "not json", 400, ""},
      {"PUT", "/projects/weather/items/wx-temperature?password=5807", R"({"txt":"x"})", 400, ""},
      {"PUT", "/projects/lower-third/items/lt-logo?password=5807", R"({"text":"x"})", 400, ""},
      {"PUT", "/projects/weather/items/wx-temperature?password=bad", R"({"text":"x"})", 401, ""},
  };
  // Each case uses a fresh connection through exchange, and SCOPED_TRACE names the request in any
  // failure inside the loop.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    const auto reply = exchange(port_, c.method, c.target, c.body);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, c.status);
    boost::system::error_code ec;
    // Every reply here, error replies included, must be JSON; the error_code overload keeps a
    // non-JSON body from throwing, so it is reported together with the body.
    const auto body = json::parse(reply->body, ec);
    ASSERT_FALSE(ec) << reply->body;
    if (!c.expected.empty()) {
      EXPECT_EQ(body, parse(c.expected)) << reply->body;
    }
    // Any status of 400 or above must carry success:false, also in the cases whose expected body
    // is left empty.
    if (c.status >= 400) {
      EXPECT_EQ(body.as_object().at("success"), false);
    }
  }
  // The state did not change through any of the refused commands.
  EXPECT_EQ(emu_->project("weather")->at("items").as_array()[0].at("text"), "18 °C");

  // The whole list, the list by IDs (existing ones, in the order asked) and the item list
  // (unpublished items included: the client filters).
  const auto all = exchange(port_, "GET", "/projects");
  ASSERT_TRUE(all);
  // The list served over HTTP must equal the emulator's in-memory projects exactly.
  EXPECT_EQ(parse(all->body), json::value(emu_->projects()));
  const auto some = parse(exchange(port_, "GET", "/projects?uids=weather,nope,lower-third")->body);
  // Two entries, not three: the unknown "nope" is skipped rather than answered with a null or an
  // error.
  ASSERT_EQ(some.as_array().size(), 2u);
  EXPECT_EQ(some.as_array()[0].at("uniqueID"), "weather");
  EXPECT_EQ(some.as_array()[1].at("uniqueID"), "lower-third");
  const auto items = parse(exchange(port_, "GET", "/projects/lower-third/items")->body);
  EXPECT_EQ(items, emu_->project("lower-third")->at("items"));
  EXPECT_EQ(items.as_array().size(), 4u);

  // Unknown paths get an HTML page, not JSON.
  for (const char* target : {"/", "/nothing", "/projects/weather/items/wx-temperature/x"}) {
    const auto page = exchange(port_, "GET", target);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 404);
    // The content type is compared exactly, so the page carries no charset parameter.
    EXPECT_EQ(page->headers.at("content-type"), "text/html");
  }
}

// Command replies are checked over HTTP, and their effect is read straight from the emulator's
// state.
TEST_F(CG3EmulatorTest, CommandsChangeStateAndUnlockHandsOutAToken) {
  auto reply = exchange(port_, "GET", "/projects/weather/play?password=5807");
  ASSERT_TRUE(reply);
  EXPECT_EQ(parse(reply->body), parse(R"({"success":true})"));
  EXPECT_EQ(emu_->project("weather")->at("status"), "Playing");
  // Only the resulting state is checked for pause, not its reply.
  exchange(port_, "GET", "/projects/weather/pause?password=5807");
  EXPECT_EQ(emu_->project("weather")->at("status"), "Paused");

  // The body is pretty-printed with spaces around the colon, so the server must parse it as JSON
  // rather than match its text.
  reply = exchange(port_, "PUT", "/projects/weather/items/wx-temperature?password=5807",
                   "{\n  \"text\" : \"-3 °C\"\n}");
  ASSERT_TRUE(reply);
  EXPECT_EQ(parse(reply->body), parse(R"({"success":true})"));
  EXPECT_EQ(emu_->project("weather")->at("items").as_array()[0].at("text"), "-3 °C");

  emu_->setPassword("new pw");
  // "new%20pw" decodes to the "new pw" just set, so the password check happens on the decoded
  // query value.
  reply = exchange(port_, "GET", "/unlock?password=new%20pw");
  const auto unlock = parse(reply->body);
  EXPECT_EQ(unlock.at("success"), true);
  // Only the token's presence is checked; its form is not fixed here.
  EXPECT_FALSE(unlock.at("token").as_string().empty());
}

// The project ID holds a space, a slash, "?", "&", "#", "%" and a two-byte UTF-8 letter, and the
// password holds "&", "=", "+" and "#"; each is percent-encoded in the target, and the log must
// show every one decoded back exactly.
TEST_F(CG3EmulatorTest, RequestLogDecodesHostileIdentifiersAndPasswordsExactly) {
  const std::string id = "a b/c?d&e#f%g \xC3\x9C";  // ends in a non-ASCII letter
  const std::string password = "p&w =+#";
  emu_->addProject(json::object{{"uniqueID", id},
                                {"displayName", "Hostile"},
                                {"status", "Stopped"},
                                {"published", true},
                                {"items", json::array()}});
  emu_->setPassword(password);
  // Cleared after the setup calls, so the log holds just the request sent below.
  emu_->clearRequestLog();

  RawConnection c(port_);
  // A mixed-case extra header checks that logged header names are lower-cased, and "&flag" is a
  // query key without "=" that must be logged with an empty value.
  ASSERT_TRUE(c.sendAll(request("GET",
                                "/projects/a%20b%2Fc%3Fd%26e%23f%25g%20%C3%9C/play"
                                "?password=p%26w%20%3D%2B%23&flag",
                                {}, "X-Mixed-Case: Yes\r\n")));
  const auto reply = readResponse(c);
  ASSERT_TRUE(reply);
  EXPECT_EQ(parse(reply->body), parse(R"({"success":true})"));
  // The command reaches the project even though its ID holds an encoded slash and "?".
  EXPECT_EQ(emu_->project(id)->at("status"), "Playing");

  const auto log = emu_->requestLog();
  ASSERT_EQ(log.size(), 1u);
  const auto& r = log[0];
  EXPECT_EQ(r.method, "GET");
  // The raw target is logged exactly as sent, while path and query are logged decoded.
  EXPECT_EQ(r.target,
            "/projects/a%20b%2Fc%3Fd%26e%23f%25g%20%C3%9C/play?password=p%26w%20%3D%2B%23&flag");
  // The logged path has no leading slash and holds the decoded ID, slash included.
  EXPECT_EQ(r.path, "projects/" + id + "/play");
  ASSERT_EQ(r.query.size(), 2u);
  EXPECT_EQ(r.query[0], std::make_pair(std::string("password"), password));
  EXPECT_EQ(r.query[1], std::make_pair(std::string("flag"), std::string()));
  EXPECT_EQ(r.queryValue("password"), password);
  EXPECT_FALSE(r.queryValue("missing"));
  EXPECT_EQ(r.headers.at("x-mixed-case"), "Yes");
  // The Host header here is the one request() always adds.
  EXPECT_EQ(r.headers.at("host"), "127.0.0.1");

  // A verbatim (unencoded) password with "&" reaches the server cut in two, so it fails.
  const auto verbatim = exchange(port_, "GET", "/projects/weather/play?password=p&w");
  // Unencoded, "p&w" arrives as password "p" plus a key "w", so the check sees the wrong password.
  EXPECT_EQ(parse(verbatim->body).at("success"), false);
  // The PUT body is logged as sent.
  exchange(port_, "PUT", "/projects/lower-third/items/lt-name?password=p%26w%20%3D%2B%23",
           R"({"text":"Ümlaut"})");
  EXPECT_EQ(emu_->requestLog().back().body, R"({"text":"Ümlaut"})");
  EXPECT_EQ(emu_->requestLog().back().method, "PUT");
}

// A long-running emulator (the demo, the executable) must not grow without bound.
TEST_F(CG3EmulatorTest, RequestLogKeepsOnlyTheMostRecentRequests) {
  // The log keeps the newest entries up to the capacity, dropping the oldest first.
  emu_->setRequestLogCapacity(3);
  emu_->clearRequestLog();
  for (int i = 0; i < 5; ++i) {
    // Each request gets a 404 for an unknown project, yet is still logged.
    ASSERT_EQ(exchange(port_, "GET", "/projects/p" + std::to_string(i))->status, 404);
  }
  // Reads the log anew on each call, so the second check sees the effect of the capacity change.
  const auto paths = [&] {
    std::vector<std::string> out;
    for (const auto& r : emu_->requestLog()) out.push_back(r.path);
    return out;
  };
  EXPECT_EQ(paths(), (std::vector<std::string>{"projects/p2", "projects/p3", "projects/p4"}));
  // Lowering the capacity trims the existing log at once, keeping only its newest entry.
  emu_->setRequestLogCapacity(1);
  EXPECT_EQ(paths(), (std::vector<std::string>{"projects/p4"}));

  // The capacity can also be given at construction through Options.
  CG3Emulator::Options options;
  options.requestLogCapacity = 2;
  CG3Emulator small(options);
  ASSERT_TRUE(small.start());
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(exchange(small.port(), "GET", "/version"));
  // Four requests against a capacity of 2 leave the last 2.
  EXPECT_EQ(small.requestLog().size(), 2u);
}

// Several requests share one keep-alive connection, then two are pipelined, then broken input
// arrives on separate connections; the server must keep serving new clients afterwards.
TEST_F(CG3EmulatorTest, OneConnectionServesManyRequestsAndSurvivesGarbage) {
  RawConnection c(port_);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(c.sendAll(request("GET", "/version")));
    const auto reply = readResponse(c);
    ASSERT_TRUE(reply) << "request " << i;
    EXPECT_EQ(reply->status, 200);
  }
  // Pipelined: two requests in one write, two replies in order.
  ASSERT_TRUE(c.sendAll(request("GET", "/version") + request("GET", "/projects/nope")));
  EXPECT_EQ(readResponse(c)->status, 200);
  EXPECT_EQ(readResponse(c)->status, 404);

  // Four kinds of broken input: binary bytes that are not HTTP, a header line without a colon, an
  // invalid percent escape, and a Content-Length too large to accept.
  for (const std::string& garbage :
       {std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11),
        std::string("GET /version HTTP/1.1\r\nBad Header Line\r\n\r\n"),
        std::string("GET /%zz HTTP/1.1\r\nHost: x\r\n\r\n"),
        std::string("PUT /projects HTTP/1.1\r\nContent-Length: 99999999999\r\n\r\n")}) {
    RawConnection g(port_);
    ASSERT_TRUE(g.sendAll(garbage));
    // Waits up to 2 s for any reply head; the result is ignored because only the server's survival
    // is tested.
    g.readUntil([](std::string& b) { return b.find("\r\n\r\n") != std::string::npos; }, 2s);
  }
  // A fresh connection still gets an answer after all the broken input.
  EXPECT_EQ(exchange(port_, "GET", "/version")->status, 200);
}

TEST_F(CG3EmulatorTest, PutWithExpectContinueGetsTheInterimAnswerBeforeSendingItsBody) {
  // 5000 "x" inside {"text":"…"} gives a body of 5011 bytes, which the Content-Length states.
  const std::string body = "{\"text\":\"" + std::string(5000, 'x') + "\"}";
  RawConnection c(port_);
  // Only the head is sent; the body follows only after the interim answer has come.
  ASSERT_TRUE(
      c.sendAll("PUT /projects/weather/items/wx-temperature?password=5807 HTTP/1.1\r\n"
                "Host: 127.0.0.1\r\nExpect: 100-continue\r\nContent-Length: " +
                std::to_string(body.size()) + "\r\n\r\n"));
  ASSERT_TRUE(c.readUntil([](std::string& b) { return b.find("\r\n\r\n") != std::string::npos; },
                          kTimeout));
  // rfind at position 0 checks that the buffer starts with the 100 Continue line.
  EXPECT_EQ(c.buffer().rfind("HTTP/1.1 100 Continue\r\n", 0), 0u) << c.buffer();
  // The interim head has no Content-Length, so readResponse would take it as the final answer;
  // erasing it leaves only the real reply to be parsed.
  c.buffer().erase(0, c.buffer().find("\r\n\r\n") + 4);
  ASSERT_TRUE(c.sendAll(body));
  const auto reply = readResponse(c);
  ASSERT_TRUE(reply);
  EXPECT_EQ(parse(reply->body), parse(R"({"success":true})"));
  // The whole 5000-character text was stored, so the body sent after the interim answer arrived
  // complete.
  EXPECT_EQ(emu_->project("weather")->at("items").as_array()[0].at("text").as_string().size(),
            5000u);
}

// ---- update channels -------------------------------------------------------------------------

TEST_F(CG3EmulatorTest, ChangesAreAnnouncedOnTheRightChannel) {
  // One socket per channel, each asking for its own subprotocol.
  RawWebSocket general(port_, "update", "v1.1.CGUpdates");
  RawWebSocket weather(port_, "projects/weather/update", "v1.1.CGProjectMainUpdates");
  ASSERT_TRUE(general.open());
  ASSERT_TRUE(weather.open());
  // The handshake answer echoes the requested subprotocol.
  EXPECT_EQ(general.handshake()->headers.find("sec-websocket-protocol")->second, "v1.1.CGUpdates");
  // The count is polled until it reaches 2 within kTimeout, not read once after open().
  ASSERT_TRUE(eventually([&] { return emu_->openWebSocketCount() == 2; }, kTimeout));
  auto paths = emu_->openWebSocketPaths();
  // Sorted so the check does not depend on the order the emulator lists the paths in.
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{"projects/weather/update", "update"}));

  // A command over HTTP is announced as the new status on the project's channel only.
  ASSERT_EQ(exchange(port_, "GET", "/projects/weather/play?password=5807")->status, 200);
  EXPECT_EQ(weather.readMessage(),
            parse(R"({"type":"project property","changes":{"status":"Playing"}})"));
  ASSERT_EQ(exchange(port_, "PUT", "/projects/weather/items/wx-temperature?password=5807",
                     R"({"text":"7 °C"})")
                ->status,
            200);
  EXPECT_EQ(weather.readMessage(), parse(R"({"type":"item property","itemUniqueID":"wx-temperature",
                      "changes":{"text":"7 °C"}})"));

  // Changes made through the emulator's own API are announced just like those made over HTTP.
  emu_->setProjectPublished("weather", false);
  EXPECT_EQ(weather.readMessage(),
            parse(R"({"type":"project property","changes":{"published":false}})"));
  emu_->changeItem("weather", "wx-temperature", json::object{{"defaultValue", "0"}});
  EXPECT_EQ(weather.readMessage(), parse(R"({"type":"item property","itemUniqueID":"wx-temperature",
                      "changes":{"defaultValue":"0"}})"));
  EXPECT_EQ(emu_->project("weather")->at("items").as_array()[0].at("defaultValue"), "0");

  // List changes go to the general channel, in order.
  emu_->addProject(json::object{{"uniqueID", "new"},
                                {"displayName", "New One"},
                                {"status", "Stopped"},
                                {"published", true},
                                {"items", json::array()}});
  emu_->replaceProject("new", json::object{{"uniqueID", "new"}, {"displayName", "Renamed"}});
  // Sent as raw text, so it is read with readFrame: readMessage would give nullopt for text that
  // is not JSON.
  emu_->sendOnGeneralChannel("not json at all");
  EXPECT_EQ(general.readMessage(),
            parse(R"({"type":"project","kind":"insertion","uniqueIDs":["new"]})"));
  EXPECT_EQ(general.readMessage(),
            parse(R"({"type":"project","kind":"replacement","uniqueIDs":["new"]})"));
  const auto raw = general.readFrame();
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->payload, "not json at all");

  // Removing a project announces it and closes the project's channel with a close frame.
  emu_->removeProject("weather");
  EXPECT_EQ(general.readMessage(),
            parse(R"({"type":"project","kind":"removal","uniqueIDs":["weather"]})"));
  // Opcode 8 is the WebSocket close frame.
  const auto close = weather.readFrame();
  ASSERT_TRUE(close);
  EXPECT_EQ(close->opcode, 8);
  // The client answers with a close frame of its own carrying a two-byte payload, then waits for
  // the server to close the TCP connection.
  ASSERT_TRUE(weather.sendFrame(8, std::string("\x03\xe8", 2)));
  EXPECT_TRUE(weather.connection().waitForClose(kTimeout));
  weather.connection().closeSocket();  // the server's teardown waits for the client's FIN
  // Only the general channel remains open once the project channel is torn down.
  EXPECT_TRUE(eventually([&] { return emu_->openWebSocketCount() == 1; }, kTimeout))
      << ::testing::PrintToString(emu_->openWebSocketPaths());
}

// Each case sets a protocol mode, opens a handshake and checks the status and the
// Sec-WebSocket-Protocol the server answers with. In Normal mode the subprotocol must fit the
// path: it may be picked from a list, while a wrong or missing one gets 400. Refuse, Omit and
// Other change only what the answer says about the protocol.
TEST_F(CG3EmulatorTest, HandshakeFollowsTheProtocolMode) {
  struct Case {
    ProtocolMode mode;
    std::string path, requested;
    int status;
    std::optional<std::string> answered;  // Sec-WebSocket-Protocol of the answer
  };
  const std::vector<Case> cases = {
      {ProtocolMode::Normal, "update", "v1.1.CGUpdates", 101, "v1.1.CGUpdates"},
      {ProtocolMode::Normal, "update", "chat, v1.1.CGUpdates", 101, "v1.1.CGUpdates"},
      {ProtocolMode::Normal, "update", "v1.1.CGProjectMainUpdates", 400, std::nullopt},
      {ProtocolMode::Normal, "update", "", 400, std::nullopt},
      {ProtocolMode::Normal, "projects/weather/update", "v1.1.CGProjectMainUpdates", 101,
       "v1.1.CGProjectMainUpdates"},
      {ProtocolMode::Normal, "projects/nope/update", "v1.1.CGProjectMainUpdates", 404,
       std::nullopt},
      {ProtocolMode::Normal, "elsewhere", "v1.1.CGUpdates", 404, std::nullopt},
      {ProtocolMode::Refuse, "update", "v1.1.CGUpdates", 400, std::nullopt},
      {ProtocolMode::Omit, "update", "v1.1.CGUpdates", 101, std::nullopt},
      {ProtocolMode::Other, "projects/weather/update", "v1.1.CGProjectMainUpdates", 101,
       "v0.9.Other"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " [" + c.requested + "] mode " + std::to_string(int(c.mode)));
    // Each case sets its own mode, so the mode left by the previous case does not matter.
    emu_->setProtocolMode(c.mode);
    RawWebSocket ws(port_, c.path, c.requested);
    // Checks that a handshake answer arrived rather than open(), since several cases expect a
    // refusal.
    ASSERT_TRUE(ws.handshake());
    EXPECT_EQ(ws.handshake()->status, c.status);
    const auto it = ws.handshake()->headers.find("sec-websocket-protocol");
    // A missing header becomes nullopt, so the table can demand that none is sent.
    const std::optional<std::string> answered =
        it == ws.handshake()->headers.end() ? std::nullopt : std::optional(it->second);
    EXPECT_EQ(answered, c.answered);
    // After a refused handshake the server must close the connection.
    if (c.status != 101) {
      EXPECT_TRUE(ws.connection().waitForClose(kTimeout));
    }
  }
}

TEST_F(CG3EmulatorTest, FrozenServerLeavesPingsUnansweredUntilThawed) {
  RawWebSocket ws(port_, "update", "v1.1.CGUpdates");
  ASSERT_TRUE(ws.open());
  // Opcode 9 is a ping; the server must answer with a pong (opcode 10) carrying the same payload.
  ASSERT_TRUE(ws.sendFrame(9, "a"));
  auto pong = ws.readFrame();
  ASSERT_TRUE(pong);
  EXPECT_EQ(pong->opcode, 10);
  EXPECT_EQ(pong->payload, "a");

  emu_->setWebSocketsFrozen(true);
  // The freeze is posted to the server thread; a message sent after it proves it took hold.
  emu_->sendOnGeneralChannel("held");
  ASSERT_TRUE(ws.sendFrame(9, "b"));
  // Waits only 300 ms, because nothing is expected to arrive.
  EXPECT_FALSE(ws.readFrame(300ms)) << "a frozen server must not answer";

  emu_->setWebSocketsFrozen(false);
  // Everything held back arrives after the thaw; the order of the two is not fixed.
  std::map<int, std::string> got;
  for (int i = 0; i < 2; ++i) {
    const auto f = ws.readFrame();
    ASSERT_TRUE(f);
    got[f->opcode] = f->payload;
  }
  EXPECT_EQ(got[1], "held");
  EXPECT_EQ(got[10], "b");
}

// dropAllConnections and stop close sockets without a WebSocket close frame, restart serves the
// same port with the same projects, and closeAllWebSockets does send close frames.
TEST_F(CG3EmulatorTest, DropAndStopCloseWithoutCloseFramesAndRestartKeepsTheProjects) {
  {
    RawWebSocket ws(port_, "update", "v1.1.CGUpdates");
    RawConnection idle(port_);
    ASSERT_TRUE(ws.open());
    // Once it has been answered the connection is surely registered with the server.
    ASSERT_TRUE(idle.sendAll(request("GET", "/version")));
    ASSERT_TRUE(readResponse(idle));
    // Closes both the WebSocket and the idle keep-alive HTTP connection.
    emu_->dropAllConnections();
    EXPECT_TRUE(ws.connection().waitForClose(kTimeout));
    // An empty buffer at EOF means not a single byte, so no close frame, came before the socket
    // closed.
    EXPECT_TRUE(ws.connection().buffer().empty()) << "no close frame expected";
    EXPECT_TRUE(idle.waitForClose(kTimeout));
  }
  // Changed before stop so the restart can show that the state survives it.
  emu_->setProjectStatus("weather", "Playing");
  {
    RawWebSocket ws(port_, "update", "v1.1.CGUpdates");
    ASSERT_TRUE(ws.open());
    emu_->stop();
    EXPECT_FALSE(emu_->isRunning());
    EXPECT_TRUE(ws.connection().waitForClose(kTimeout));
    EXPECT_TRUE(ws.connection().buffer().empty());
    // Once stopped, nothing accepts connections on the port.
    EXPECT_FALSE(RawConnection(port_).connected());
  }
  ASSERT_TRUE(emu_->restart());
  // The restarted emulator listens on the same port as before.
  EXPECT_EQ(emu_->port(), port_);
  const auto reply = exchange(port_, "GET", "/projects/weather");
  ASSERT_TRUE(reply);
  EXPECT_EQ(parse(reply->body).at("status"), "Playing");

  // closeAllWebSockets says goodbye properly.
  RawWebSocket ws(port_, "update", "v1.1.CGUpdates");
  ASSERT_TRUE(ws.open());
  emu_->closeAllWebSockets();
  const auto close = ws.readFrame();
  ASSERT_TRUE(close);
  EXPECT_EQ(close->opcode, 8);
}

// ---- faults ------------------------------------------------------------------------------------

TEST_F(CG3EmulatorTest, BlackHoleKeepsTheConnectionOpenAndNeverAnswers) {
  // The mode applies to the "projects" path only, so /version below still answers.
  emu_->setReplyMode(ReplyMode::BlackHole, "projects");
  RawConnection hole(port_);
  ASSERT_TRUE(hole.sendAll(request("GET", "/projects")));
  // Other paths still answer while the hole swallows its request.
  EXPECT_EQ(exchange(port_, "GET", "/version")->status, 200);
  // Two log entries, the swallowed request and /version, show that the hole did receive its
  // request.
  EXPECT_TRUE(eventually([&] { return emu_->requestLog().size() == 2; }, kTimeout));
  EXPECT_FALSE(readResponse(hole, 300ms));
  // The swallowed connection is kept open, not closed.
  EXPECT_FALSE(hole.peerClosed());

  // Resetting the modes does not answer the swallowed request; stopping closes it.
  emu_->setReplyMode(ReplyMode::Normal);
  // After the reset, project paths answer normally again on new connections.
  EXPECT_EQ(exchange(port_, "GET", "/projects/weather")->status, 200);
  emu_->stop();
  EXPECT_TRUE(hole.waitForClose(kTimeout));
  // Stopping closes the hole without sending it a single byte.
  EXPECT_TRUE(hole.buffer().empty());
}

TEST_F(CG3EmulatorTest, ReplyFaultsBendOnlyTheMatchingPaths) {
  // The cookie is added to every reply, faulty ones included.
  emu_->setResponseCookie("session=abc; Path=/");
  emu_->setReplyMode(ReplyMode::MalformedJSON, "version");
  emu_->setReplyMode(ReplyMode::WrongKind, "projects");
  // Both "projects" and "projects/weather/items" match the items path; the checks below expect the
  // HTML error there, while /projects/weather gets the "projects" fault.
  emu_->setReplyMode(ReplyMode::HtmlError, "projects/weather/items");
  emu_->setReplyMode(ReplyMode::Trickle, "authenticate");
  // A 1 ms interval keeps the trickled reply short enough for the test.
  emu_->setTrickleInterval(1ms);

  auto reply = exchange(port_, "GET", "/version");
  EXPECT_EQ(reply->status, 200);
  boost::system::error_code ec;
  (void)json::parse(reply->body, ec);
  // The body must fail to parse, while the status stays 200.
  EXPECT_TRUE(ec) << reply->body;
  EXPECT_EQ(reply->headers["set-cookie"], "session=abc; Path=/");

  // WrongKind swaps object for array and array for object: one project comes as an array, the list
  // comes as an object.
  EXPECT_TRUE(parse(exchange(port_, "GET", "/projects/weather")->body).is_array());
  EXPECT_TRUE(parse(exchange(port_, "GET", "/projects")->body).is_object());
  reply = exchange(port_, "GET", "/projects/weather/items");
  EXPECT_EQ(reply->status, 404);
  EXPECT_EQ(reply->headers["content-type"], "text/html");

  // A trickled reply arrives whole, just slowly.
  RawConnection slow(port_);
  ASSERT_TRUE(slow.sendAll(request("GET", "/authenticate?password=5807")));
  reply = readResponse(slow);
  ASSERT_TRUE(reply);
  EXPECT_EQ(parse(reply->body), parse(R"({"success":true})"));

  emu_->setReplyMode(ReplyMode::Normal);
  // An empty cookie turns the Set-Cookie header off.
  emu_->setResponseCookie("");
  reply = exchange(port_, "GET", "/version");
  // Build 187 shows that /version answers normally again.
  EXPECT_EQ(parse(reply->body).at("build"), 187);
  EXPECT_EQ(reply->headers.count("set-cookie"), 0u);
}

// CG3_EMULATOR_DEFAULT_FIXTURE names the fixture file on disk, which must equal both the embedded
// text and defaultFixture(); a path that does not exist must fail with a described error.
TEST(CG3EmulatorFixture, EmbeddedCopyEqualsTheShippedFile) {
  const auto file = CG3Emulator::loadFixtureFile(CG3_EMULATOR_DEFAULT_FIXTURE);
  ASSERT_TRUE(file);
  EXPECT_EQ(*file, parse(CG3Emulator::embeddedDefaultFixtureText()));
  EXPECT_EQ(CG3Emulator::defaultFixture(), *file);
  didi::Error error;
  EXPECT_FALSE(CG3Emulator::loadFixtureFile("/nonexistent/fixture.json", &error));
  EXPECT_FALSE(error.localizedDescription.empty());
}

// A second emulator asked for a port already in use must fail to start and report why; then an
// emulator with a frozen WebSocket and a swallowed request is destroyed, and both connections must
// be closed.
TEST(CG3EmulatorLifecycle, StartFailsOnATakenPortAndDestructionWithOpenConnectionsReturns) {
  CG3Emulator first;
  ASSERT_TRUE(first.start());
  CG3Emulator::Options options;
  options.port = first.port();
  CG3Emulator second(options);
  didi::Error error;
  EXPECT_FALSE(second.start(&error));
  EXPECT_FALSE(error.localizedDescription.empty());
  EXPECT_FALSE(second.isRunning());

  auto emu = std::make_unique<CG3Emulator>();
  ASSERT_TRUE(emu->start());
  RawWebSocket ws(emu->port(), "update", "v1.1.CGUpdates");
  ASSERT_TRUE(ws.open());
  emu->setWebSocketsFrozen(true);
  // Without a path the BlackHole mode applies to every request, /version included.
  emu->setReplyMode(ReplyMode::BlackHole);
  RawConnection hole(emu->port());
  ASSERT_TRUE(hole.sendAll(request("GET", "/version")));
  // The WebSocket upgrade is logged too, so two entries mean the hole's request has arrived.
  ASSERT_TRUE(eventually([&] { return emu->requestLog().size() == 2; }, kTimeout));
  // Destruction must return even with a frozen socket and an unanswered request, and it must close
  // both.
  emu.reset();
  EXPECT_TRUE(ws.connection().waitForClose(kTimeout));
  EXPECT_TRUE(hole.waitForClose(kTimeout));
}

}  // namespace
