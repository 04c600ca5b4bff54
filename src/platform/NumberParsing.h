#pragma once
#include <string_view>

namespace didi {

// Leading-number parse: skips leading white space, reads the longest prefix that forms a
// decimal number (sign, digits, one '.', optional exponent) whatever the locale, and returns 0
// when there is none.
double parseLeadingDouble(std::string_view text);

}  // namespace didi
