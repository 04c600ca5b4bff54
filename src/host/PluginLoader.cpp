/*
 * Loads a plug-in in fixed steps: open the bundle, find its executable, dlopen it, look up both
 * entry points, call create. Each step that fails ends the load through fail. On success the
 * plug-in is wrapped in a shared_ptr whose deleter calls the module's destroy. Exceptions from
 * either entry point are caught and logged, never passed on to the host.
 */
#include "host/PluginLoader.h"

#include <dlfcn.h>

#include <exception>

#include "host/PluginEntry.h"
#include "platform/Bundle.h"
#include "platform/ConsoleLog.h"

namespace didi {
namespace {

// Codes for this loader's own failures, all in the bundle error domain; a failure to open the
// bundle keeps the Bundle's own error instead.
enum PluginLoadErrorCode {
  kPluginNoExecutable = 10,
  kPluginModuleNotLoadable = 11,
  kPluginSymbolMissing = 12,
  kPluginCreateFailed = 13,
};

// Logs the failure, hands it to the caller only when error is given, and returns null, so each
// failing step ends in one return.
std::shared_ptr<VerantoDidiPluginProtocol> fail(const std::string& bundleDirectory, Error* error,
                                                Error failure) {
  consoleLogf("Cannot load the plug-in bundle \"{}\": {}", bundleDirectory,
              failure.localizedDescription);
  if (error) *error = std::move(failure);
  return nullptr;
}

// dlerror gives null when no error is pending; it is cleared before dlopen and dlsym so the text
// belongs to the call just made.
std::string lastDlError() {
  const char* text = ::dlerror();
  return text ? text : "unknown error";
}

}  // namespace

std::shared_ptr<VerantoDidiPluginProtocol> loadPlugin(const std::string& bundleDirectory,
                                                      Error* error) {
  Error bundleError;
  const auto bundle = Bundle::open(bundleDirectory, &bundleError);
  if (!bundle) return fail(bundleDirectory, error, std::move(bundleError));

  const auto executable = bundle->executablePath();
  if (!executable) {
    return fail(bundleDirectory, error,
                Error{kBundleErrorDomain, kPluginNoExecutable,
                      "Info.json has no usable CFBundleExecutable (the module's file name)."});
  }

  // RTLD_NODELETE: the module stays mapped for the life of the process, since work the plug-in
  // queued (timers, main-thread tasks) may still run code from it after its teardown.
  ::dlerror();
  void* module = ::dlopen(executable->c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!module) {
    return fail(
        bundleDirectory, error,
        Error{kBundleErrorDomain, kPluginModuleNotLoadable,
              "The module \"" + *executable + "\" is missing or not loadable: " + lastDlError()});
  }

  ::dlerror();
  auto create =
      reinterpret_cast<VerantoDidiPluginCreateFn>(::dlsym(module, DIDI_PLUGIN_CREATE_SYMBOL));
  auto destroy =
      reinterpret_cast<VerantoDidiPluginDestroyFn>(::dlsym(module, DIDI_PLUGIN_DESTROY_SYMBOL));
  // Both symbols are required: without destroy the plug-in could never be torn down.
  if (!create || !destroy) {
    const char* missing = !create ? DIDI_PLUGIN_CREATE_SYMBOL : DIDI_PLUGIN_DESTROY_SYMBOL;
    ::dlclose(module);  // the process keeps nothing from a module it cannot use
    return fail(bundleDirectory, error,
                Error{kBundleErrorDomain, kPluginSymbolMissing,
                      std::string("The module \"") + *executable + "\" has no entry point \"" +
                          missing + "\"."});
  }

  VerantoDidiPluginProtocol* plugin = nullptr;
  // A create that throws counts as a failed creation: it is logged here and plugin stays null.
  try {
    plugin = create(bundle->bundlePath().c_str());
  } catch (const std::exception& e) {
    consoleLogf("The plug-in's create entry point threw: {}", e.what());
  } catch (...) {
    consoleLog("The plug-in's create entry point threw a non-standard exception");
  }
  if (!plugin) {
    return fail(bundleDirectory, error,
                Error{kBundleErrorDomain, kPluginCreateFailed,
                      "The plug-in's create entry point returned no plug-in."});
  }
  // The module handle is deliberately never closed (see RTLD_NODELETE above).
  return std::shared_ptr<VerantoDidiPluginProtocol>(
      plugin, [destroy](VerantoDidiPluginProtocol* p) {
        // destroy runs when the last reference drops, inside shared_ptr's destructor, so an
        // exception is swallowed here instead of escaping and ending the process.
        try {
          destroy(p);
        } catch (...) {
          consoleLog("The plug-in's destroy entry point threw");
        }
      });
}

}  // namespace didi
