/*
 * Tests the JSON text helpers. decodeJSON accepts only an object or an array at the top level, and
 * reports failures in kJSONErrorDomain with a code for the kind of failure. prettyPrintJSON writes
 * two-space indented text that decodes back to the same value. jsonInteger turns any JSON number
 * into an int64, clamping values out of range, and gives none for anything that is not a number.
 */
#include "platform/JsonText.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include <gtest/gtest.h>
#include <boost/json/parse.hpp>

using didi::decodeJSON;
using didi::prettyPrintJSON;

TEST(JsonText, DecodesObjectsAndArraysOnly) {
  EXPECT_TRUE(decodeJSON(R"({"a": 1})").has_value());
  EXPECT_TRUE(decodeJSON("[1, 2]").has_value());
  EXPECT_TRUE(decodeJSON("  {}  ").has_value());

  struct Case {
    const char* text;
    int code;
  };
  // Code 1 is text that does not parse: empty, unclosed, trailing text, single quotes, or a
  // trailing comma. Code 2 is valid JSON whose top value is a string, number, boolean or null.
  const Case rejected[] = {
      {"", 1},         {"{", 1},  {R"({"a": 1} x)", 1}, {"{'a': 1}", 1}, {"[1,]", 1},
      {"\"text\"", 2}, {"42", 2}, {"true", 2},          {"null", 2},
  };
  for (const auto& c : rejected) {
    didi::Error error;
    EXPECT_FALSE(decodeJSON(c.text, &error).has_value()) << c.text;
    EXPECT_EQ(error.domain, didi::kJSONErrorDomain) << c.text;
    EXPECT_EQ(error.code, c.code) << c.text;
    EXPECT_FALSE(error.localizedDescription.empty()) << c.text;
  }
  EXPECT_FALSE(decodeJSON("nope").has_value());  // no error pointer: still just none
}

// Each member or element goes on its own line, one level deeper by two spaces. Empty containers
// stay on one line as {} and [], and quotes inside strings are escaped.
TEST(JsonText, PrettyPrintsWithTwoSpaceIndentOneMemberPerLine) {
  const auto value = boost::json::parse(
      R"({"name":"Lower \"third\"","items":[1,{"id":"a/b","on":true},[]],"empty":{},"none":null})");
  const std::string expected =
      "{\n"
      "  \"name\": \"Lower \\\"third\\\"\",\n"
      "  \"items\": [\n"
      "    1,\n"
      "    {\n"
      "      \"id\": \"a/b\",\n"
      "      \"on\": true\n"
      "    },\n"
      "    []\n"
      "  ],\n"
      "  \"empty\": {},\n"
      "  \"none\": null\n"
      "}";
  EXPECT_EQ(prettyPrintJSON(value), expected);
}

// Escapes, a control character, non-ASCII text, a negative fraction, a 14-digit integer and nested
// empty containers all survive printing and decoding unchanged.
TEST(JsonText, PrettyPrintRoundTripsThroughTheDecoder) {
  const auto value = boost::json::parse(
      R"({"text":"line\nbreak\ttab \u00e9 \u0001","n":-12.5,"big":12345678901234,"list":[[],[{}],"x"],"nested":{"a":{"b":[false,null]}}})");
  const auto decoded = decodeJSON(prettyPrintJSON(value));
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(*decoded, value);
  EXPECT_EQ(prettyPrintJSON(boost::json::array{}), "[]");
  EXPECT_EQ(prettyPrintJSON(boost::json::object{}), "{}");
}

// 187.9 gives 187, with the fraction dropped. 1e300 and the largest unsigned 64-bit number give
// INT64_MAX, and -1e300 gives INT64_MIN. A numeric string, a boolean, null, an array and a null
// pointer all give none.
TEST(JsonText, NumbersFromOutsideBecomeIntegersWithoutOverflow) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
      {"187", 187},
      {"-3", -3},
      {"187.9", 187},
      {"1e300", kMax},
      {"-1e300", kMin},
      {"18446744073709551615", kMax},
      {"\"187\"", std::nullopt},
      {"true", std::nullopt},
      {"null", std::nullopt},
      {"[1]", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    const auto value = boost::json::parse(text);
    EXPECT_EQ(didi::jsonInteger(&value), expected) << text;
  }
  EXPECT_EQ(didi::jsonInteger(nullptr), std::nullopt);
}
