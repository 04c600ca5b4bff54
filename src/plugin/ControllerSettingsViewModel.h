#pragma once
// The settings page's view of a CG server client (RESTCGController): its status flags, status
// text, server version and live endpoint, its connection settings, and its published projects;
// a change of any of them is reported through one subscription.
#include <memory>

#include "ui/SettingsViewModel.h"

class RESTCGController;

class ControllerSettingsViewModel final : public SettingsViewModel {
 public:
  explicit ControllerSettingsViewModel(std::shared_ptr<RESTCGController> controller);

  const std::shared_ptr<RESTCGController>& controller() const { return controller_; }

  Status status() const override;
  Settings settings() const override;
  void setHostName(const std::string& hostName) override;
  void setPortNumber(std::int32_t portNumber) override;
  void setPassword(const std::string& password) override;
  std::vector<std::string> publishedProjectNames() const override;
  Subscription subscribe(std::function<void()> changed) override;

 private:
  const std::shared_ptr<RESTCGController> controller_;
};
