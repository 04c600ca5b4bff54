/*
 * Splits text at every separator, keeping empty pieces.
 */
#include "platform/StringComponents.h"

namespace didi {

std::vector<std::string> componentsSeparatedBy(std::string_view text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const auto at = text.find(separator, start);
    // No separator left: the rest, possibly empty, is the last piece, so "a,b," gives "a", "b",
    // "".
    if (at == std::string_view::npos) {
      parts.emplace_back(text.substr(start));
      return parts;
    }
    parts.emplace_back(text.substr(start, at - start));
    start = at + 1;
  }
}

}  // namespace didi
