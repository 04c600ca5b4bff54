// The module's exported entry points. The host sees a raw pointer; the module keeps the owning
// reference in a registry, so that dropping it (destroy) is the teardown, while work that still
// holds a weak reference to the plug-in finds it gone instead of freed under its feet.
#include "host/PluginEntry.h"

#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/Bundle.h"
#include "platform/ConsoleLog.h"
#include "plugin/VerantoCG3DidiPlugin.h"
#include "ui/CG3SettingsViewController.h"

namespace {

struct Registry {
  std::mutex mutex;
  std::unordered_map<VerantoDidiPluginProtocol*, std::shared_ptr<VerantoCG3DidiPlugin>> plugins;
};

// Never destroyed: plug-ins a host forgets to destroy must not be torn down during static
// destruction, when the SDK they use may already be gone.
Registry& registry() {
  static auto* instance = std::make_unique<Registry>().release();
  return *instance;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) VerantoDidiPluginProtocol*
VerantoDidiPluginCreate(const char* bundlePath) {
  try {
    if (bundlePath == nullptr) {
      didi::consoleLog("VerantoCG3: no bundle path given");
      return nullptr;
    }
    didi::Error error;
    auto bundle = didi::Bundle::open(bundlePath, &error);
    if (!bundle) {
      didi::consoleLogf("VerantoCG3: cannot open the bundle {}: {}", bundlePath,
                        error.localizedDescription);
      return nullptr;
    }
    auto plugin = VerantoCG3DidiPlugin::create(
        std::move(bundle), {.settingsView = CG3SettingsViewController::factory()});
    VerantoDidiPluginProtocol* raw = plugin.get();
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.plugins.emplace(raw, std::move(plugin));
    return raw;
  } catch (const std::exception& e) {
    didi::consoleLogf("VerantoCG3: creating the plug-in failed: {}", e.what());
  } catch (...) {
    didi::consoleLog("VerantoCG3: creating the plug-in failed");
  }
  return nullptr;
}

extern "C" __attribute__((visibility("default"))) void VerantoDidiPluginDestroy(
    VerantoDidiPluginProtocol* plugin) {
  try {
    std::shared_ptr<VerantoCG3DidiPlugin> owned;
    {
      auto& r = registry();
      std::lock_guard lock(r.mutex);
      const auto it = r.plugins.find(plugin);
      if (it == r.plugins.end()) {
        if (plugin != nullptr)
          didi::consoleLog("VerantoCG3: destroy of an unknown plug-in ignored");
        return;
      }
      owned = std::move(it->second);
      r.plugins.erase(it);
    }
    owned.reset();  // the teardown, outside the registry's lock
  } catch (const std::exception& e) {
    didi::consoleLogf("VerantoCG3: tearing the plug-in down failed: {}", e.what());
  } catch (...) {
    didi::consoleLog("VerantoCG3: tearing the plug-in down failed");
  }
}
