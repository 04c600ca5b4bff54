#pragma once
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace didi::emulator {

// One HTTP request as the server received it. Path and query values are percent-decoded
// (only that: a "+" stays a plus sign). WebSocket upgrade requests are logged too.
struct RequestRecord {
  std::string method;  // "GET", "PUT"
  std::string target;  // raw request target, as sent
  std::string path;    // decoded path without the leading "/", e.g. "projects/p 1/play"
  std::vector<std::pair<std::string, std::string>> query;  // decoded, in order
  std::map<std::string, std::string> headers;              // lower-case names
  std::string body;

  std::optional<std::string> queryValue(const std::string& name) const;
};

}  // namespace didi::emulator
