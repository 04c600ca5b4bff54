#pragma once
// The benchmarks' set-up of the plug-in over an emulator of their own: the emulator started,
// the plug-in made with the benchmark's host and, when asked, connected with its attribute
// table built. What fails is printed as "<benchmark>: ..." and the benchmark ends without
// figures (benchmarks never fail).
#include <chrono>
#include <cstdio>
#include <memory>
#include <utility>

#include "support/Eventually.h"
#include "support/FakeDidiHost.h"
#include "support/PluginWithEmulator.h"

enum class PluginKitConnect { No, AndWaitForTable };

inline bool setUpPluginKit(PluginWithEmulator& kit, const char* benchmark,
                           std::shared_ptr<FakeDidiHost> host, PluginKitConnect connect) {
  if (!kit.emulatorStarted()) {
    std::printf("%s: the emulator did not start\n", benchmark);
    return false;
  }
  kit.createPlugin(std::move(host));
  if (connect == PluginKitConnect::No) return true;
  const auto& controller = *kit.plugin->cgController();
  if (!kit.applySettingsAndWaitForTable(kit.serverSettings(), std::chrono::seconds(10)) ||
      !eventually(
          [&] { return controller.projectWithName("Lower_Third") && controller.isConnected(); },
          std::chrono::seconds(10))) {
    std::printf("%s: the plug-in did not connect\n", benchmark);
    for (const auto& line : kit.host->logTexts()) std::fprintf(stderr, "log: %s\n", line.c_str());
    return false;
  }
  return true;
}
