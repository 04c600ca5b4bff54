#include "platform/NumberParsing.h"

#include <clocale>
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

using didi::parseLeadingDouble;

namespace {

struct Case {
  std::string text;
  double expected;
};

}  // namespace

TEST(NumberParsing, ReadsTheLongestLeadingNumberAndZeroWhenThereIsNone) {
  const Case cases[] = {
      {"12", 12.0},          {"  12.5abc", 12.5},  {"\t\n-3.25 s", -3.25}, {"+3", 3.0},
      {".5", 0.5},           {"5.", 5.0},          {"-.5x", -0.5},         {"1e3x", 1000.0},
      {"2.5E-2", 0.025},     {"1e", 1.0},          {"1e+", 1.0},           {"1e-x", 1.0},
      {"7.5.3", 7.5},        {"0012", 12.0},       {"abc", 0.0},           {"", 0.0},
      {"   ", 0.0},          {"-", 0.0},           {".", 0.0},             {"+.e3", 0.0},
      {"- 5", 0.0},          {"nan", 0.0},         {"inf", 0.0},           {"0x1A", 0.0},
      {"1,5", 1.0},          {"1e400", std::numeric_limits<double>::infinity()},
      {"-1e400", -std::numeric_limits<double>::infinity()},               {"1e-400", 0.0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseLeadingDouble(c.text), c.expected) << "\"" << c.text << "\"";
  }
}

TEST(NumberParsing, NegativeZeroKeepsItsSign) {
  const double value = parseLeadingDouble("-0");
  EXPECT_EQ(value, 0.0);
  EXPECT_TRUE(std::signbit(value));
}

TEST(NumberParsing, IgnoresALocaleWithADecimalComma) {
  // Only meaningful where such a locale is installed; the parse must not change either way.
  const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
  const bool haveComma = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
  const double dot = parseLeadingDouble("3.75");
  const double comma = parseLeadingDouble("3,75");
  std::setlocale(LC_NUMERIC, previous.c_str());
  EXPECT_EQ(dot, 3.75) << (haveComma ? "with" : "without") << " a decimal-comma locale";
  EXPECT_EQ(comma, 3.0);
}
