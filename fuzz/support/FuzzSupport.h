#pragma once
// What the fuzz targets share: the input as text, JSON decoding without exceptions, and a quiet
// console (the code under test logs diagnostics on every event; libFuzzer's own output is what
// matters).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "platform/ConsoleLog.h"

namespace fuzz {

inline std::string_view text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Any JSON value (the parsers under test take values of every kind), or none.
inline std::optional<boost::json::value> anyJSON(std::string_view text) {
  boost::system::error_code ec;
  auto value = boost::json::parse(text, ec);
  if (ec) return std::nullopt;
  return value;
}

inline void quietConsole() {
  static const bool quiet = (didi::setConsoleLogToStderr(false), true);
  (void)quiet;
}

}  // namespace fuzz
