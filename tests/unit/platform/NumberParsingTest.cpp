/*
 * Tests three parsing helpers. parseLeadingDouble and parseLeadingInteger read the longest number
 * at the start of a string, after leading whitespace, and give zero when there is none. The
 * saturatingInt conversions clamp out-of-range values to the target type's limits. Each table test
 * reports the failing input text next to the mismatch.
 */
#include "platform/NumberParsing.h"

#include <clocale>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include <gtest/gtest.h>

using didi::parseLeadingDouble;

namespace {

// One input and the exact double it must parse to; values are compared with ==, so each expected
// literal must round to the same double as the parsed text.
struct Case {
  std::string text;
  double expected;
};

}  // namespace

TEST(NumberParsing, ReadsTheLongestLeadingNumberAndZeroWhenThereIsNone) {
  // An exponent without digits is dropped and the mantissa kept ("1e-x" gives 1.0); nan, inf and
  // hex forms are not read; a comma ends the number; 1e400 overflows to infinity and 1e-400
  // underflows to zero.
  const Case cases[] = {
      {"12", 12.0},
      {"  12.5abc", 12.5},
      {"\t\n-3.25 s", -3.25},
      {"+3", 3.0},
      {".5", 0.5},
      {"5.", 5.0},
      {"-.5x", -0.5},
      {"1e3x", 1000.0},
      {"2.5E-2", 0.025},
      {"1e", 1.0},
      {"1e+", 1.0},
      {"1e-x", 1.0},
      {"7.5.3", 7.5},
      {"0012", 12.0},
      {"abc", 0.0},
      {"", 0.0},
      {"   ", 0.0},
      {"-", 0.0},
      {".", 0.0},
      {"+.e3", 0.0},
      {"- 5", 0.0},
      {"nan", 0.0},
      {"inf", 0.0},
      {"0x1A", 0.0},
      {"1,5", 1.0},
      {"1e400", std::numeric_limits<double>::infinity()},
      {"-1e400", -std::numeric_limits<double>::infinity()},
      {"1e-400", 0.0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseLeadingDouble(c.text), c.expected) << "\"" << c.text << "\"";
  }
}

TEST(NumberParsing, NegativeZeroKeepsItsSign) {
  const double value = parseLeadingDouble("-0");
  EXPECT_EQ(value, 0.0);
  // Negative zero compares equal to 0.0, so only signbit shows that the sign survived.
  EXPECT_TRUE(std::signbit(value));
}

TEST(NumberParsing, IgnoresALocaleWithADecimalComma) {
  // Only meaningful where such a locale is installed; the parse must not change either way.
  const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
  const bool haveComma = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
  const double dot = parseLeadingDouble("3.75");
  const double comma = parseLeadingDouble("3,75");
  // Restored before the checks so the changed locale does not leak into other tests in the
  // process.
  std::setlocale(LC_NUMERIC, previous.c_str());
  EXPECT_EQ(dot, 3.75) << (haveComma ? "with" : "without") << " a decimal-comma locale";
  EXPECT_EQ(comma, 3.0);
}

TEST(NumberParsing, LeadingIntegerStopsAtTheFirstNonDigitAndSaturates) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  const std::pair<std::string, std::int64_t> cases[] = {
      {"8080", 8080},
      {"  42abc", 42},
      {"\t-17", -17},
      {"+5", 5},
      {"12.9", 12},
      {"abc", 0},
      {"", 0},
      {"-", 0},
      {"- 5", 0},
      {"0x1A", 0},
      {"007", 7},
      {"1e3", 1},
      {"9223372036854775807", kMax},
      {"9223372036854775808", kMax},
      {"-9223372036854775808", kMin},
      {"-9223372036854775809", kMin},
      {"99999999999999999999999", kMax},
      {"-99999999999999999999999", kMin},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(didi::parseLeadingInteger(text), expected) << "\"" << text << "\"";
  }
}

TEST(NumberParsing, OutOfRangeNumbersSaturateInsteadOfBeingUndefined) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(didi::saturatingInt64(8080.9), 8080);
  EXPECT_EQ(didi::saturatingInt64(-8080.9), -8080);
  EXPECT_EQ(didi::saturatingInt64(1e300), kMax);
  EXPECT_EQ(didi::saturatingInt64(-1e300), kMin);
  // 2^63 is one past the int64 maximum, so it clamps, while -2^63 is exactly the minimum; both
  // land on the limits.
  EXPECT_EQ(didi::saturatingInt64(9223372036854775808.0), kMax);
  EXPECT_EQ(didi::saturatingInt64(-9223372036854775808.0), kMin);
  EXPECT_EQ(didi::saturatingInt64(inf), kMax);
  EXPECT_EQ(didi::saturatingInt64(-inf), kMin);
  EXPECT_EQ(didi::saturatingInt64(std::nan("")), 0);
  EXPECT_EQ(didi::saturatingInt32(kMax), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(didi::saturatingInt32(kMin), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(didi::saturatingInt32(-5), -5);
}
