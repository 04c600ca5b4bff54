#pragma once
#include "platform/SdkExport.h"
// Loads a plug-in bundle into the host process: reads <bundle>/Info.json, dlopens the module it
// names and creates the plug-in through the module's create entry point. Every failure (no
// bundle, malformed Info.json, no module, no symbol, creation refused) gives none, a console
// line and an error whose description says what is wrong.
#include <memory>
#include <optional>
#include <string>

#include "host/VerantoDidiPluginProtocol.h"
#include "platform/Error.h"

namespace didi {

// The plug-in as the host holds it: dropping the last reference tears it down through the
// module's destroy entry point. The module stays loaded for the life of the process, since
// work the plug-in queued may still run after its teardown.
DIDI_SDK_API std::shared_ptr<VerantoDidiPluginProtocol> loadPlugin(
    const std::string& bundleDirectory, Error* error = nullptr);

}  // namespace didi
