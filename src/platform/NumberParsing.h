#pragma once
#include <cstdint>
#include <string_view>
#include "platform/SdkExport.h"

namespace didi {

// Leading-number parse: skips leading white space, reads the longest prefix that forms a
// decimal number (sign, digits, one '.', optional exponent) whatever the locale, and returns 0
// when there is none.
DIDI_SDK_API double parseLeadingDouble(std::string_view text);

// Leading-integer parse, as the platform reads an integer from text: skips leading white space,
// reads an optional sign and the decimal digits that follow, and stops at the first other
// character ("8080", " 42abc" -> 42; "12.9" -> 12). 0 when there are no digits; a value beyond
// the 64-bit range saturates at its end.
DIDI_SDK_API std::int64_t parseLeadingInteger(std::string_view text);

// Converts a floating-point number from outside (settings, server replies) to an integer
// without undefined behaviour: the fraction is dropped, values beyond the 64-bit range
// saturate at its ends, and NaN reads as 0.
DIDI_SDK_API std::int64_t saturatingInt64(double value);
// Clamps to the 32-bit range (a wrapped value could turn into another, valid-looking number).
DIDI_SDK_API std::int32_t saturatingInt32(std::int64_t value);

}  // namespace didi
