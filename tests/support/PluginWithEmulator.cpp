/*
 * The fixture is built in steps. The constructor only starts the emulator, leaving it null on
 * failure; createPlugin makes the host and plug-in; serverSettings and
 * applySettingsAndWaitForTable then connect them. The later steps dereference emulator or plugin,
 * so emulatorStarted() and createPlugin() must come first.
 */
#include "PluginWithEmulator.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/MainThread.h"
#include "support/Eventually.h"
#include "support/LocalEmulator.h"

PluginWithEmulator::PluginWithEmulator(boost::json::value fixture)
    : emulator(startLocalEmulator(std::move(fixture))) {}

PluginWithEmulator::~PluginWithEmulator() {
  // The explicit resets fix the order: plug-in, then emulator. mainThread is declared first, so it
  // is destroyed after both.
  plugin.reset();
  emulator.reset();
}

void PluginWithEmulator::createPlugin(std::shared_ptr<FakeDidiHost> withHost) {
  // A host passed in is kept, so a test can inspect what it recorded.
  host = withHost ? std::move(withHost) : std::make_shared<FakeDidiHost>();
  plugin = VerantoCG3DidiPlugin::create(std::nullopt);
  plugin->setDelegate(host);
}

boost::json::object PluginWithEmulator::serverSettings(
    std::optional<boost::json::object> defaultStates) const {
  boost::json::object settings{{"cgServerIPAddress", "127.0.0.1"},
                               {"cgServerPort", emulator->port()},
                               {"cgServerPassword", "5807"}};
  if (defaultStates) settings["cgProjectsDefaultStates"] = std::move(*defaultStates);
  return settings;
}

bool PluginWithEmulator::applySettingsAndWaitForTable(const boost::json::object& settings,
                                                      std::chrono::milliseconds timeout) {
  plugin->setDefaultSettings(settings);
  return eventually(
      [&] {
        // Both names belong to the default fixture, so with a fixture lacking them this returns
        // false once timeout passes.
        return hasAttribute("CG3Text Lower_Third Name") && hasAttribute("CG3Project Weather");
      },
      timeout);
}

bool PluginWithEmulator::hasAttribute(const std::string& name) const {
  const auto names = plugin->attributeNames();
  return std::find(names.begin(), names.end(), name) != names.end();
}
