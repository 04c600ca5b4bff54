#pragma once
// The plug-in's own options that the settings page shows as check boxes. Free of any toolkit
// type; the plug-in gives its own. Main thread.
class PluginOptionsModel {
 public:
  virtual ~PluginOptionsModel() = default;
  // After an unplanned loss, a CG server that comes back is sent what the host last wrote.
  virtual bool restoresAfterRestart() = 0;
  virtual void setRestoresAfterRestart(bool restore) = 0;
};
