#pragma once
// The plug-in against the CG server emulator, as the integration tests and the benchmarks set
// it up: a live main thread (MainThreadRunner), an emulator on 127.0.0.1 on an OS-picked port
// serving a fixture, and the plug-in (real sockets and clock, no bundle) with a FakeDidiHost as
// its delegate. A gtest fixture derives from it and from ::testing::Test.
//
// The members are destroyed plug-in first, then the emulator, then the main thread.
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "cg3-emulator/CG3Emulator.h"
#include "plugin/VerantoCG3DidiPlugin.h"
#include "support/FakeDidiHost.h"
#include "support/MainThreadFlush.h"
#include "support/MainThreadRunner.h"

class PluginWithEmulator {
 public:
  // Starts the emulator; emulatorStarted() tells whether it did.
  explicit PluginWithEmulator(
      boost::json::value fixture = didi::emulator::CG3Emulator::defaultFixture());
  ~PluginWithEmulator();
  PluginWithEmulator(const PluginWithEmulator&) = delete;
  PluginWithEmulator& operator=(const PluginWithEmulator&) = delete;

  bool emulatorStarted() const { return emulator != nullptr; }

  // Creates the plug-in with `withHost` as its delegate (a plain FakeDidiHost when null).
  void createPlugin(std::shared_ptr<FakeDidiHost> withHost = nullptr);

  // Settings that point the plug-in at the emulator (address, port, password), with the
  // default states' key when `defaultStates` is given.
  boost::json::object serverSettings(
      std::optional<boost::json::object> defaultStates = std::nullopt) const;

  // Applies `settings` and waits (bounded by `timeout`) until the attribute table has the
  // default fixture's text and project attributes.
  bool applySettingsAndWaitForTable(const boost::json::object& settings,
                                    std::chrono::milliseconds timeout);

  // Whether the plug-in's attribute table has an attribute named `name`.
  bool hasAttribute(const std::string& name) const;

  MainThreadRunner mainThread;
  std::unique_ptr<didi::emulator::CG3Emulator> emulator;
  std::shared_ptr<FakeDidiHost> host;
  std::shared_ptr<VerantoCG3DidiPlugin> plugin;
};
