#include "platform/NumberParsing.h"

#include <clocale>
#include <cstdlib>
#include <locale.h>
#include <string>

#include <charconv>
#include <system_error>

namespace didi {
namespace {

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

double parseLeadingDouble(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && isSpace(text[i])) ++i;
  text.remove_prefix(i);

  // Find the longest prefix of the form [sign] digits [. digits] [(e|E) [sign] digits] with at
  // least one mantissa digit; the locale never matters (always '.').
  std::size_t end = 0;
  bool negative = false;
  if (end < text.size() && (text[end] == '+' || text[end] == '-')) {
    negative = text[end] == '-';
    ++end;
  }
  const std::size_t mantissaStart = end;
  std::size_t digits = 0;
  while (end < text.size() && isDigit(text[end])) ++end, ++digits;
  if (end < text.size() && text[end] == '.') {
    std::size_t fraction = end + 1;
    while (fraction < text.size() && isDigit(text[fraction])) ++fraction, ++digits;
    end = fraction;
  }
  if (digits == 0) return 0.0;
  if (end < text.size() && (text[end] == 'e' || text[end] == 'E')) {
    std::size_t exponent = end + 1;
    if (exponent < text.size() && (text[exponent] == '+' || text[exponent] == '-')) ++exponent;
    const std::size_t exponentDigits = exponent;
    while (exponent < text.size() && isDigit(text[exponent])) ++exponent;
    if (exponent > exponentDigits) end = exponent;  // "1e" and "1e+" stop before the 'e'
  }

  // from_chars takes no '+' and no sign at all here: the sign is applied afterwards, so "-0"
  // keeps its sign bit.
  const std::string_view number = text.substr(mantissaStart, end - mantissaStart);
  double value = 0.0;
  const auto result =
      std::from_chars(number.data(), number.data() + number.size(), value,
                      std::chars_format::general);
  if (result.ec == std::errc::result_out_of_range) {
    // Too large or too small for a double: strtod in the C locale gives infinity or the
    // nearest (possibly zero) value, as the platform does.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t{});
    const std::string copy(number);
    value = strtod_l(copy.c_str(), nullptr, cLocale);
  } else if (result.ec != std::errc()) {
    value = 0.0;
  }
  return negative ? -value : value;
}

}  // namespace didi
