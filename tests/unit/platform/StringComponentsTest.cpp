#include "platform/StringComponents.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

using didi::componentsSeparatedBy;
using Parts = std::vector<std::string>;

TEST(StringComponents, KeepsEmptyPiecesBetweenAndAroundSeparators) {
  EXPECT_EQ(componentsSeparatedBy("#0#10#P F t#", '#'), (Parts{"", "0", "10", "P F t", ""}));
  EXPECT_EQ(componentsSeparatedBy("a  b", ' '), (Parts{"a", "", "b"}));
  EXPECT_EQ(componentsSeparatedBy("##", '#'), (Parts{"", "", ""}));
}

TEST(StringComponents, TextWithoutSeparatorIsOnePieceEvenWhenEmpty) {
  EXPECT_EQ(componentsSeparatedBy("Project", ' '), Parts{"Project"});
  EXPECT_EQ(componentsSeparatedBy("", ' '), Parts{""});
}

TEST(StringComponents, NothingIsTrimmed) {
  EXPECT_EQ(componentsSeparatedBy(" x ", ' '), (Parts{"", "x", ""}));
  EXPECT_EQ(componentsSeparatedBy("\t x\n", '#'), Parts{"\t x\n"});
}
