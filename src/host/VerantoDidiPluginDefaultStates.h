#pragma once
#include "platform/SdkExport.h"
// An optional interface that a plug-in object may also implement (found with dynamic_cast):
// the per-project default states that a settings page or a host tool edits. Hosts reach the
// plug-in's default states through it without linking the plug-in's code.
#include <optional>
#include <string>

class DIDI_SDK_API VerantoDidiPluginDefaultStates {
 public:
  virtual ~VerantoDidiPluginDefaultStates() = default;
  // The default state stored for the project, or none.
  virtual std::optional<bool> defaultStateForProjectWithName(const std::string& name) = 0;
  // Stores the state for the named project and rebuilds the attribute table; a missing name
  // does nothing at all.
  virtual void setDefaultState(bool state, const std::optional<std::string>& name) = 0;
};
