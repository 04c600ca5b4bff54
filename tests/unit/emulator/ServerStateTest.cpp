// The emulator's state and REST endpoints without a socket: what a decoded request is answered
// with, what it changes, and which update messages the transport is asked to send.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "cg3-emulator/CG3Emulator.h"
#include "cg3-emulator/ServerState.h"

namespace {

namespace json = boost::json;
using didi::emulator::CG3Emulator;
using didi::emulator::ProtocolMode;
using didi::emulator::ReplyMode;
using didi::emulator::RequestRecord;
using didi::emulator::ServerState;
using Action = ServerState::Response::Action;

// Builds a decoded request without headers. The body is empty unless one is given.
RequestRecord request(const std::string& method, const std::string& target,
                      const std::string& body = "") {
  RequestRecord r;
  r.method = method;
  r.target = target;
  r.body = body;
  return r;
}

RequestRecord upgradeRequest(const std::string& target, const std::string& protocol) {
  RequestRecord r = request("GET", target);
  // An empty protocol leaves the header out entirely rather than present and empty, which is the
  // case the refused-upgrade test checks.
  if (!protocol.empty()) r.headers["sec-websocket-protocol"] = protocol;
  return r;
}

class ServerStateTest : public ::testing::Test {
 protected:
  ServerStateTest() : state_(options()) {}

  // Only the fixture is set here; every other option keeps its default value.
  static CG3Emulator::Options options() {
    CG3Emulator::Options o;
    o.fixture = json::parse(CG3Emulator::embeddedDefaultFixtureText());
    return o;
  }

  ServerState state_;
};

TEST_F(ServerStateTest, VersionAnswersTheConfiguredVersionAndBuildAsJSON) {
  // The tests pass false to handle for plain requests and true for upgrade requests.
  const auto response = state_.handle(request("GET", "/version"), false);
  EXPECT_EQ(response.action, Action::Answer);
  EXPECT_EQ(response.status, 200u);
  EXPECT_EQ(response.contentType, "application/json");
  EXPECT_EQ(json::parse(response.body), json::parse(R"({"version":"3.0.1","build":187})"));
  EXPECT_TRUE(response.keepAliveAllowed);
  EXPECT_TRUE(response.announcements.empty());
}

TEST_F(ServerStateTest, TextWrittenByPutIsStoredAndAnnouncedOnTheProjectChannelOnly) {
  // The write carries the password query value. The new text lands in the first item of "weather",
  // and the single announcement names that project and carries only the changed property.
  const auto response = state_.handle(
      request("PUT", "/projects/weather/items/wx-temperature?password=5807", R"({"text":"-3"})"),
      false);
  EXPECT_EQ(response.status, 200u);
  EXPECT_EQ(state_.store().project("weather")->at("items").as_array()[0].at("text"), "-3");
  ASSERT_EQ(response.announcements.size(), 1u);
  EXPECT_EQ(response.announcements[0].projectID, "weather");
  EXPECT_EQ(json::parse(response.announcements[0].text),
            json::parse(R"({"type":"item property","itemUniqueID":"wx-temperature",
                            "changes":{"text":"-3"}})"));
}

TEST_F(ServerStateTest, RefusedCommandChangesNothingAndAnnouncesNothing) {
  // A wrong password gets 401. The project's status stays Stopped, as it is in the fixture.
  const auto response = state_.handle(request("GET", "/projects/weather/play?password=no"), false);
  EXPECT_EQ(response.status, 401u);
  EXPECT_TRUE(response.announcements.empty());
  EXPECT_EQ(state_.store().project("weather")->at("status"), "Stopped");
}

TEST_F(ServerStateTest, LoggedRequestKeepsAPlusSignInTheQuery) {
  // In "a+b%20c" the percent escape decodes to a space but the plus stays a plus, unlike form
  // encoding. The logged path has no leading slash.
  state_.handle(request("GET", "/authenticate?password=a+b%20c"), false);
  const auto log = state_.requestLog().records();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].path, "authenticate");
  EXPECT_EQ(log[0].queryValue("password"), "a+b c");
}

TEST_F(ServerStateTest, BlackHoleWithholdsTheAnswerButStillLogsTheRequest) {
  state_.faults().setReplyMode(ReplyMode::BlackHole, "projects");
  // A withheld request is still logged, so the log holds both entries. /version is outside the
  // "projects" prefix and gets an answer.
  EXPECT_EQ(state_.handle(request("GET", "/projects"), false).action, Action::Withhold);
  EXPECT_EQ(state_.handle(request("GET", "/version"), false).action, Action::Answer);
  EXPECT_EQ(state_.requestLog().records().size(), 2u);
}

TEST_F(ServerStateTest, WrongKindWrapsAnObjectInAnArray) {
  // An empty prefix applies WrongKind to every path, so the version object comes back wrapped in
  // an array.
  state_.faults().setReplyMode(ReplyMode::WrongKind, "");
  const auto response = state_.handle(request("GET", "/version"), false);
  EXPECT_TRUE(json::parse(response.body).is_array());
}

TEST_F(ServerStateTest, UpgradeWithTheChannelsProtocolIsAcceptedAndEchoesIt) {
  // The general channel at /update is offered v1.1.CGUpdates. That protocol is echoed back, no
  // project ID is set, and the channel path drops the leading slash.
  const auto general = state_.handle(upgradeRequest("/update", "v1.1.CGUpdates"), true);
  EXPECT_EQ(general.action, Action::Upgrade);
  EXPECT_FALSE(general.channelProjectID);
  EXPECT_EQ(general.channelPath, "update");
  EXPECT_EQ(general.answerProtocol, "v1.1.CGUpdates");

  // The offer is a comma-separated list with an unknown value first. The upgrade is still accepted
  // because v1.1.CGProjectMainUpdates is in the list, and the project ID is taken from the path.
  const auto project = state_.handle(
      upgradeRequest("/projects/weather/update", "x, v1.1.CGProjectMainUpdates"), true);
  EXPECT_EQ(project.action, Action::Upgrade);
  EXPECT_EQ(project.channelProjectID, "weather");
  EXPECT_EQ(project.channelPath, "projects/weather/update");
}

TEST_F(ServerStateTest, RefusedUpgradeClosesTheConnectionAfterItsAnswer) {
  // With no protocol offered, the upgrade is refused with a 400 answer. Keep-alive is disallowed,
  // so the connection closes after that answer.
  const auto noProtocol = state_.handle(upgradeRequest("/update", ""), true);
  EXPECT_EQ(noProtocol.action, Action::Answer);
  EXPECT_EQ(noProtocol.status, 400u);
  EXPECT_FALSE(noProtocol.keepAliveAllowed);

  // An unknown project gets 404 even when the right protocol is offered.
  const auto unknownProject =
      state_.handle(upgradeRequest("/projects/nope/update", "v1.1.CGProjectMainUpdates"), true);
  EXPECT_EQ(unknownProject.status, 404u);
  EXPECT_FALSE(unknownProject.keepAliveAllowed);

  // With ProtocolMode::Omit, the same request without a protocol is accepted, and no protocol is
  // sent back.
  state_.faults().setProtocolMode(ProtocolMode::Omit);
  const auto omitted = state_.handle(upgradeRequest("/update", ""), true);
  EXPECT_EQ(omitted.action, Action::Upgrade);
  EXPECT_FALSE(omitted.answerProtocol);
}

TEST_F(ServerStateTest, ReplySettingsTravelWithTheAnswer) {
  // handle returns the cookie, delay and trickle settings on the response, so the transport can
  // carry them out when it sends the answer.
  state_.faults().setResponseCookie("k=v");
  state_.faults().setReplyDelay(std::chrono::milliseconds(7));
  state_.faults().setTrickleInterval(std::chrono::milliseconds(3));
  state_.faults().setReplyMode(ReplyMode::Trickle, "");
  const auto response = state_.handle(request("GET", "/version"), false);
  EXPECT_EQ(response.cookie, "k=v");
  EXPECT_EQ(response.delay, std::chrono::milliseconds(7));
  EXPECT_TRUE(response.trickle);
  EXPECT_EQ(response.trickleInterval, std::chrono::milliseconds(3));
}

}  // namespace
