/*
 * Adapts a RESTCGController to the settings page's SettingsViewModel. status() and settings() read
 * the controller afresh on every call. The setters write back through setValueForKey. subscribe()
 * turns observations of every shown key into one change callback, and returns the shared vector
 * holding those observations as the subscription.
 */
#include "plugin/ControllerSettingsViewModel.h"

#include <utility>
#include <vector>

#include <boost/json/value.hpp>

#include "client/RESTCGController.h"
#include "model/CGProject.h"
#include "platform/Observable.h"

ControllerSettingsViewModel::ControllerSettingsViewModel(
    std::shared_ptr<RESTCGController> controller)
    : controller_(std::move(controller)) {}

SettingsViewModel::Status ControllerSettingsViewModel::status() const {
  const auto& c = *controller_;
  // The endpoint is compared below with the stored host, port and password.
  const auto endpoint = c.connectionEndpoint();
  Status status;
  status.text = c.connectionStatusString();
  status.connecting = c.isConnecting();
  status.connected = c.isConnected();
  status.authenticated = c.isAuthenticated();
  status.compatible = c.isCompatible();
  status.wantsConnection = c.wantsConnection();
  status.serverVersion = c.serverVersion();
  status.endpoint = {endpoint.hostName, endpoint.portNumber};
  // True when any stored setting differs from the endpoint, e.g. the host name was edited while
  // the endpoint still holds the old one.
  status.settingsWaitForNextConnection = endpoint.hostName != c.hostName() ||
                                         endpoint.portNumber != c.portNumber() ||
                                         endpoint.password != c.password();
  return status;
}

SettingsViewModel::Settings ControllerSettingsViewModel::settings() const {
  return {controller_->hostName(), controller_->portNumber(), controller_->password()};
}

// Through the set-by-name keys, as any edit of the controller's settings from outside.
void ControllerSettingsViewModel::setHostName(const std::string& hostName) {
  controller_->setValueForKey(boost::json::value(hostName), RESTCGController::Key::hostName);
}
void ControllerSettingsViewModel::setPortNumber(std::int32_t portNumber) {
  // Widened to a 64-bit integer for the JSON value that the key setter takes.
  controller_->setValueForKey(boost::json::value(std::int64_t{portNumber}),
                              RESTCGController::Key::portNumber);
}
void ControllerSettingsViewModel::setPassword(const std::string& password) {
  controller_->setValueForKey(boost::json::value(password), RESTCGController::Key::password);
}

std::vector<std::string> ControllerSettingsViewModel::publishedProjectNames() const {
  std::vector<std::string> names;
  for (const auto& project : controller_->publishedProjects()) {
    // A null or nameless project still yields an entry (empty), so there is one name per published
    // project, in the controller's order.
    names.push_back(project ? project->name().value_or("") : std::string());
  }
  return names;
}

SettingsViewModel::Subscription ControllerSettingsViewModel::subscribe(
    std::function<void()> changed) {
  using Key = RESTCGController::Key;
  auto observations = std::make_shared<std::vector<didi::Observation>>();
  // Everything the page shows. The status text is derived from the flags; its key stands for
  // them. The published list is told with the project list lock held: the callback only queues.
  for (const char* key : {Key::connectionStatusString, Key::isConnected, Key::isAuthenticated,
                          Key::serverVersion, Key::hostName, Key::portNumber, Key::password,
                          Key::connectionEndpoint, Key::wantsConnection, Key::publishedProjects}) {
    // Each observer ignores which key changed; a change touching several keys calls `changed` once
    // per key.
    observations->push_back(
        controller_->addObserver(key, [changed](const didi::Change&) { changed(); }));
  }
  return observations;
}
