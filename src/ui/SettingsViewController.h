#pragma once
// The plug-in's hold on its settings page, free of any toolkit type: the plug-in's logic
// (cg3_core) builds and is tested without Qt, and the plug-in module gives it the factory of
// the Qt page (CG3SettingsViewController::factory()).
//
// Threads: everything here runs on the main thread, except setCgController(none), which the
// plug-in's teardown may call on any thread (it only ends observations).
#include <functional>
#include <memory>
#include <string>

#include "ui/CG3SettingsViewController_Delegate.h"

class PairViewModel;
class RESTCGController;

namespace didi {
class Bundle;
}

class SettingsViewController {
 public:
  virtual ~SettingsViewController() = default;

  // The page as the host protocol hands it over: an opaque toolkit view (a QWidget*), loaded
  // on first use; null when it could not be loaded.
  virtual void* view() = 0;
  // Observes the controller's state for the page; none ends every observation. The same
  // controller again does nothing.
  virtual void setCgController(std::shared_ptr<RESTCGController> controller) = 0;
  virtual void setDelegate(std::weak_ptr<CG3SettingsViewController_Delegate> delegate) = 0;

  // The connection reports, passed on by the plug-in after its own handling (main thread).
  virtual void cgDidConnect() = 0;
  virtual void cgDidNotConnect() = 0;
  virtual void cgDidDisconnect() = 0;
  // The plug-in's default states changed (any thread): the page shows them afresh.
  virtual void defaultStatesDidChange() = 0;
  // The main and backup pair, whose backup the page shows in a row of its own while the
  // settings name one; none ends the observation. Same threads as setCgController. A page that
  // shows no backup ignores it.
  virtual void setPairViewModel(std::shared_ptr<PairViewModel> /*pair*/) {}
  // The pair changed: a backup named or dropped, its connection, or the comparison (any
  // thread).
  virtual void backupStatusDidChange() {}

  // Makes the page for the interface description `nibName` of `bundle`; none (after one
  // console line saying why) when this process cannot show one, e.g. a console host.
  using Factory = std::function<std::shared_ptr<SettingsViewController>(
      const std::string& nibName, const didi::Bundle& bundle)>;
};
