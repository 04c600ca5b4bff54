#pragma once
// Text from the host's model (std::string, JSON rows) as the window's panels show it.
#include <string>

#include <QString>
#include <boost/json/value.hpp>

inline QString qs(const std::string& text) {
  return QString::fromStdString(text);
}

// A row member's text; empty for a missing member or one that is not a string.
inline QString textOf(const boost::json::value* value) {
  if (value == nullptr || !value->is_string()) return {};
  return qs(std::string(value->get_string()));
}
