#pragma once
// What the fault-injection scenarios share: the plug-in against the emulator with a distinctive
// password (so that the suite can look for it in everything it captured), quick WebSocket
// retries, a seeded random source whose seed is printed (rerun a failure with
// CG3_FAULT_SEED=<seed>), and the one check every scenario ends with: the host's attribute
// table equals what the server holds.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

#include "cg3-emulator/CG3Emulator.h"
#include "net/HttpClient.h"
#include "net/OrbelClientWebSocketOptions.h"
#include "plugin/VerantoCG3DidiPlugin.h"
#include "support/ConsoleCapture.h"
#include "support/Eventually.h"
#include "support/FakeDidiHost.h"
#include "support/PluginWithEmulator.h"

namespace faultkit {

// Reserved URL characters on purpose: it must not show up escaped either.
inline const std::string kSecretPassword = "Fq7&pw/zeta 9#";

// "CG3Project ..." / "CG3Text ..." / "CG3ComingNext" -> current value.
using Table = std::map<std::string, std::string>;

inline std::string underscored(std::string name) {
  for (auto& c : name) {
    if (c == ' ') c = '_';
  }
  return name;
}

inline std::string stringOr(const boost::json::object& record, const char* key,
                            std::string fallback = {}) {
  const auto* v = record.if_contains(key);
  return v && v->is_string() ? std::string(v->get_string()) : fallback;
}

inline bool truthOf(const boost::json::object& record, const char* key) {
  const auto* v = record.if_contains(key);
  return v && v->is_bool() && v->get_bool();
}

// The table the host should see for the server's projects: the published projects' states and
// their published text fields' texts, plus the coming-next attribute.
inline Table expectedTable(const boost::json::array& projects) {
  Table table{{"CG3ComingNext", ""}};
  for (const auto& p : projects) {
    if (!p.is_object() || !truthOf(p.get_object(), "published")) continue;
    const auto& project = p.get_object();
    const std::string name = underscored(stringOr(project, "displayName"));
    table.emplace("CG3Project " + name, stringOr(project, "status") == "Playing" ? "On" : "Off");
    const auto* items = project.if_contains("items");
    if (!items || !items->is_array()) continue;
    for (const auto& i : items->get_array()) {
      if (!i.is_object()) continue;
      const auto& item = i.get_object();
      if (!truthOf(item, "published") || stringOr(item, "type") != "textField") continue;
      table.emplace("CG3Text " + name + " " + underscored(stringOr(item, "displayName")),
                    stringOr(item, "text"));
    }
  }
  return table;
}

inline Table actualTable(VerantoCG3DidiPlugin& plugin) {
  Table table;
  for (const auto& name : plugin.attributeNames()) {
    table[name] = plugin.currentValueOfAttributeWithName(name);
  }
  return table;
}

inline std::string describe(const Table& table) {
  std::string out;
  for (const auto& [name, value] : table) out += "  " + name + " = '" + value + "'\n";
  return out;
}

// The seed of this run: CG3_FAULT_SEED when set, else a fresh one. Printed either way.
inline std::uint32_t scenarioSeed(const char* scenario) {
  std::uint32_t seed = 0;
  if (const char* fixed = std::getenv("CG3_FAULT_SEED"); fixed && *fixed) {
    seed = static_cast<std::uint32_t>(std::strtoul(fixed, nullptr, 10));
  } else {
    seed = std::random_device{}();
  }
  std::cout << "[ seed     ] " << scenario << ": CG3_FAULT_SEED=" << seed << std::endl;
  return seed;
}

// A test fixture's base: the emulator (with the secret password) and the plug-in against it,
// quick WebSocket retries, and the console captured from the start. Every text the suite
// captured is checked for the password when the scenario ends.
class FaultScenario : public PluginWithEmulator {
 public:
  FaultScenario() {
    didi::net::OrbelClientWebSocketOptions::Timing timing;
    timing.idleTimeoutSeconds = 2.0;
    timing.closeTimeoutSeconds = 1.0;
    timing.reconnectInitialDelaySeconds = 0.05;
    timing.reconnectMaxDelaySeconds = 0.4;
    didi::net::OrbelClientWebSocketOptions::setTimingForTesting(timing);
    didi::emulator::CG3Emulator::Options options;
    options.password = kSecretPassword;
    options.fixture = didi::emulator::CG3Emulator::defaultFixture();
    emulator = std::make_unique<didi::emulator::CG3Emulator>(std::move(options));
    if (!emulator->start()) emulator.reset();
  }

  ~FaultScenario() {
    plugin.reset();
    didi::net::OrbelClientWebSocketOptions::resetTimingForTesting();
    didi::net::HttpClient::shared().setIdleTimeoutSeconds(10.0);
  }

  boost::json::object secretSettings() const {
    auto settings = serverSettings();
    settings["cgServerPassword"] = kSecretPassword;
    return settings;
  }

  // Waits (bounded) until the host's table equals the server's projects; false, with both
  // tables printed, when it does not.
  bool tableMatchesServer(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    Table expected;
    Table actual;
    const bool same = eventually(
        [&] {
          expected = expectedTable(emulator->projects());
          actual = actualTable(*plugin);
          return expected == actual;
        },
        timeout);
    if (!same) {
      std::cout << "table differs from the server's state\nexpected:\n"
                << describe(expected) << "actual:\n"
                << describe(actual) << std::flush;
    }
    return same;
  }

  bool connected(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    return eventually(
        [&] { return plugin->isConnected() && plugin->connectionStatusString() == "Connected"; },
        timeout);
  }

  // Every captured text that holds the password, plain or escaped.
  std::vector<std::string> textsWithPassword() const {
    const std::string escaped = didi::net::HttpClient::escape(kSecretPassword);
    std::vector<std::string> found;
    auto check = [&](const std::string& text) {
      if (text.find(kSecretPassword) != std::string::npos ||
          text.find(escaped) != std::string::npos) {
        found.push_back(text);
      }
    };
    for (const auto& line : console.lines()) check(line);
    if (host) {
      for (const auto& line : host->logTexts()) check(line);
      for (const auto& change : host->valueChanges()) check(change.value);
    }
    return found;
  }

  ConsoleCapture console;
};

}  // namespace faultkit
