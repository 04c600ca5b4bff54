/*
 * A linear search where the first pair with the name wins: "?a=1&a=2" gives "1".
 */
#include "cg3-emulator/RequestRecord.h"

namespace didi::emulator {

std::optional<std::string> RequestRecord::queryValue(const std::string& name) const {
  for (const auto& [k, v] : query)
    if (k == name) return v;
  return std::nullopt;
}

}  // namespace didi::emulator
