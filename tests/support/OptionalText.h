#pragma once
// How the table-driven tests print an optional string in a failure message: quoted, or
// "none" when it has no value.
#include <optional>
#include <string>

inline std::string optionalText(const std::optional<std::string>& s) {
  return s ? '"' + *s + '"' : std::string("none");
}
