#pragma once
// The default state stored for each project (On or Off when the host resets values to their
// defaults), as the settings page's projects table reads and edits it. Free of any toolkit
// type; the plug-in gives its own store. Main thread.
#include <optional>
#include <string>

class DefaultStatesModel {
 public:
  virtual ~DefaultStatesModel() = default;
  // The default state stored for the project, or none when none is stored.
  virtual std::optional<bool> defaultStateForProjectWithName(const std::string& name) = 0;
  // Stores the project's default state; a missing name does nothing.
  virtual void setDefaultState(bool state, const std::optional<std::string>& name) = 0;
};
