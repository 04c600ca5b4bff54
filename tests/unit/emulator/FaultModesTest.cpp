// The emulator's fault modes on their own: which reply mode a path gets, and what a mode makes of
// a JSON reply.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "cg3-emulator/FaultModes.h"

namespace {

namespace json = boost::json;
using didi::emulator::FaultModes;
using didi::emulator::ReplyMode;

// For "projects/weather/play" both prefixes match, and the longer "projects/weather" wins.
// "projects/news/play" matches only "projects". "version" matches neither prefix and stays Normal.
TEST(FaultModes, TheLongestMatchingPrefixDecidesAndAnEmptyPrefixForgetsThemAll) {
  FaultModes faults;
  faults.setReplyMode(ReplyMode::BlackHole, "projects");
  faults.setReplyMode(ReplyMode::HtmlError, "projects/weather");
  EXPECT_EQ(faults.replyModeFor("projects/weather/play"), ReplyMode::HtmlError);
  EXPECT_EQ(faults.replyModeFor("projects/news/play"), ReplyMode::BlackHole);
  EXPECT_EQ(faults.replyModeFor("version"), ReplyMode::Normal);

  // An empty prefix drops every earlier prefix rule, so its mode covers all paths. Setting Normal
  // with it brings back plain replies.
  faults.setReplyMode(ReplyMode::Trickle, "");
  EXPECT_EQ(faults.replyModeFor("projects/weather/play"), ReplyMode::Trickle);
  faults.setReplyMode(ReplyMode::Normal, "");
  EXPECT_EQ(faults.replyModeFor("projects/weather/play"), ReplyMode::Normal);
}

TEST(FaultModes, SpoiledBodiesAreNoJSONOrOfTheOtherKind) {
  const json::value object = json::parse(R"({"success":true})");
  const json::value array = json::parse(R"([1,2])");
  EXPECT_EQ(json::parse(FaultModes::replyBody(ReplyMode::Normal, object)), object);
  // WrongKind wraps an object in a one-element array and puts an array into an object under
  // "items". The body still parses, but its top level is the other kind.
  EXPECT_EQ(json::parse(FaultModes::replyBody(ReplyMode::WrongKind, object)),
            json::parse(R"([{"success":true}])"));
  EXPECT_EQ(json::parse(FaultModes::replyBody(ReplyMode::WrongKind, array)),
            json::parse(R"({"items":[1,2]})"));
  boost::system::error_code ec;
  // The error_code overload of parse reports a failure through ec instead of throwing.
  json::parse(FaultModes::replyBody(ReplyMode::MalformedJSON, object), ec);
  EXPECT_TRUE(ec);
}

}  // namespace
