#pragma once
// The plug-in's hold on its settings page, free of any toolkit type: the plug-in's logic
// (cg3_core) builds and is tested without Qt, and the plug-in module gives it the factory of
// the Qt page (CG3SettingsViewController::factory()). The page is given what it shows: the
// main server's view-model, the pair's, and the default states; it names no part of the CG
// server client.
//
// Threads: everything here runs on the main thread, except the view-models set to none, which
// the plug-in's teardown may do on any thread (it only ends observations), and
// backupStatusDidChange.
#include <functional>
#include <memory>
#include <string>

#include "ui/CG3SettingsViewController_Delegate.h"

class DefaultStatesModel;
class PairViewModel;
class PluginOptionsModel;
class SettingsViewModel;

namespace didi {
class Bundle;
}

class SettingsViewController {
 public:
  virtual ~SettingsViewController() = default;

  // The page as the host protocol hands it over: an opaque toolkit view (a QWidget*), loaded
  // on first use; null when it could not be loaded.
  virtual void* view() = 0;
  // The main CG server's connection and settings, observed for the page; none ends the
  // observation. The same view-model again does nothing.
  virtual void setViewModel(std::shared_ptr<SettingsViewModel> viewModel) = 0;
  virtual void setDelegate(std::weak_ptr<CG3SettingsViewController_Delegate> delegate) = 0;
  // The default states the projects table shows and edits (held weakly).
  virtual void setDefaultStatesModel(std::weak_ptr<DefaultStatesModel> /*states*/) {}
  // The plug-in's options the page's check boxes show and edit (held weakly); none hides them.
  virtual void setOptionsModel(std::weak_ptr<PluginOptionsModel> /*options*/) {}

  // The connection reports, passed on by the plug-in after its own handling (main thread).
  virtual void cgDidConnect() = 0;
  virtual void cgDidNotConnect() = 0;
  virtual void cgDidDisconnect() = 0;
  // The plug-in's default states changed (any thread): the page shows them afresh.
  virtual void defaultStatesDidChange() = 0;
  // The main and backup pair, whose backup the page shows in a row of its own (with a way to
  // add one while none is set); none ends the observation. A page that shows no backup ignores
  // it.
  virtual void setPairViewModel(std::shared_ptr<PairViewModel> /*pair*/) {}
  // The pair changed: a backup named or dropped, its settings, its connection, or the
  // comparison (any thread).
  virtual void backupStatusDidChange() {}

  // Makes the page for the interface description `nibName` of `bundle`; none (after one
  // console line saying why) when this process cannot show one, e.g. a console host.
  using Factory = std::function<std::shared_ptr<SettingsViewController>(
      const std::string& nibName, const didi::Bundle& bundle)>;
};
