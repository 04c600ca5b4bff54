#pragma once
// The plug-in module's entry points, exported with C linkage so that a host finds them with
// dlsym. Create is initWithBundle: (null when creation fails); destroy is the teardown and
// must be given exactly what create returned.
#include "host/VerantoDidiPluginProtocol.h"

#define DIDI_PLUGIN_CREATE_SYMBOL "VerantoDidiPluginCreate"
#define DIDI_PLUGIN_DESTROY_SYMBOL "VerantoDidiPluginDestroy"

extern "C" {
using VerantoDidiPluginCreateFn = VerantoDidiPluginProtocol* (*)(const char* bundlePath);
using VerantoDidiPluginDestroyFn = void (*)(VerantoDidiPluginProtocol* plugin);
}
