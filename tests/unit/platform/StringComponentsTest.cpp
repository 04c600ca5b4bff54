/*
 * Tests that componentsSeparatedBy splits at every occurrence of the separator, so n separators
 * give n + 1 pieces, empty ones kept, and that nothing is trimmed.
 */
#include "platform/StringComponents.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

using didi::componentsSeparatedBy;
using Pieces = std::vector<std::string>;

TEST(StringComponents, KeepsEmptyPiecesBetweenAndAroundSeparators) {
  EXPECT_EQ(componentsSeparatedBy("#0#10#P F t#", '#'), (Pieces{"", "0", "10", "P F t", ""}));
  EXPECT_EQ(componentsSeparatedBy("a  b", ' '), (Pieces{"a", "", "b"}));
  // Two separators and nothing else give three empty pieces.
  EXPECT_EQ(componentsSeparatedBy("##", '#'), (Pieces{"", "", ""}));
}

TEST(StringComponents, TextWithoutSeparatorIsOnePieceEvenWhenEmpty) {
  EXPECT_EQ(componentsSeparatedBy("Project", ' '), Pieces{"Project"});
  EXPECT_EQ(componentsSeparatedBy("", ' '), Pieces{""});
}

TEST(StringComponents, NothingIsTrimmed) {
  EXPECT_EQ(componentsSeparatedBy(" x ", ' '), (Pieces{"", "x", ""}));
  EXPECT_EQ(componentsSeparatedBy("\t x\n", '#'), Pieces{"\t x\n"});
}
