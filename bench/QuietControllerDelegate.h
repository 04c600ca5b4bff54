#pragma once
// A controller delegate for benchmarks: it tracks updates by project and ignores everything else.
#include "client/RESTCGController_Delegate.h"

class QuietControllerDelegate : public RESTCGController_Delegate {
 public:
  bool shouldTrackUpdatesByProject() override { return true; }
  void cgDidConnect() override {}
  void cgDidDisconnect() override {}
  void cgDidNotConnect() override {}
  void cgProjectsDidChange() override {}
  std::optional<bool> defaultStateForProjectWithName(const std::string&) override { return {}; }
  void writeStringToTechnicalLog(const std::string&, bool, std::int32_t, bool) override {}
};
