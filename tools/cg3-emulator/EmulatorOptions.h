#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include <boost/json/value.hpp>

namespace didi::emulator {

// How a CG3Emulator starts out (CG3Emulator::Options). Its own header so that the server state
// takes it without depending on the facade.
struct EmulatorOptions {
  static constexpr std::size_t kDefaultRequestLogCapacity = 10000;

  std::uint16_t port = 0;  // 0: the OS picks
  std::string password = "5807";
  std::string version = "3.0.1";
  int build = 187;
  // {"projects":[project records with "items"]}; none: an empty server.
  std::optional<boost::json::value> fixture;
  // The request log keeps this many of the most recent requests (older ones are dropped),
  // so that a long-running emulator does not grow without bound.
  std::size_t requestLogCapacity = kDefaultRequestLogCapacity;
};

}  // namespace didi::emulator
