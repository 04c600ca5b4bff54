#pragma once
// The plug-in's attributes as the host sees them: their names ("CG3Project <project>",
// "CG3Text <project> <field>", "CG3ComingNext"), the table built from the controller's
// published projects and text fields, the dispatch of host writes (a project's state and a
// field's text to the CG server, a command to the coming-next countdown), and the in-place
// updates that the server's reports bring. Each entry holds the project record it shows, and a
// write to it goes to that record without looking the name up again.
//
// Threads: writes and reads on host threads; rebuilds on whichever thread asks (the controller's
// list changes, the main thread); reports on the socket callback threads. Every rebuild waits
// for the main thread (inline when already there) to tell the host, so no rebuild may be asked
// for from work the main thread is waiting for.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/object.hpp>

#include "platform/Atomic.h"
#include "plugin/AttributeTable.h"

class CGProject;
class ComingNextCountdown;
class PluginAttributes_Delegate;
class RESTCGController;

class PluginAttributes {
 public:
  static constexpr const char* kProjectPrefix = "CG3Project ";
  static constexpr const char* kTextPrefix = "CG3Text ";
  static constexpr const char* kComingNextName = "CG3ComingNext";

  // Both outlive this object (the plug-in owns them both): the owner, which gives the controller
  // whose projects become attributes, and the countdown that "CG3ComingNext" feeds.
  PluginAttributes(std::string pluginName, PluginAttributes_Delegate& owner,
                   ComingNextCountdown& countdown);
  PluginAttributes(const PluginAttributes&) = delete;
  PluginAttributes& operator=(const PluginAttributes&) = delete;

  // "CG3Project <name>" / "CG3Text <name>"; "" for no name.
  static std::string attributeNameForProjectWithName(const std::optional<std::string>& name);
  static std::string attributeNameForTextFieldNamed(const std::optional<std::string>& name);

  // updateAttributes: builds the whole table from the owner's table controller, installs it with
  // one store, then tells the host on the main thread and waits until it has returned.
  void updateAttributes();
  // setValue:forAttributeWithName: for the host.
  void setValue(const std::string& value, const std::string& attributeName);
  // stateForProjectWithName:changedTo:
  void stateForProjectWithName(const std::string& projectName, const std::string& value);
  // The server reported a project's state, or a field's text (possibly through this client's
  // own write): the one attribute concerned changes in place, and the host hears of it when the
  // value it reads changed.
  void projectStateChanged(const std::shared_ptr<CGProject>& project);
  void textOfFieldChanged(const std::shared_ptr<CGProject>& project, const std::string& fieldName);
  // The last value written to "CG3ComingNext" (the table's entry always shows "").
  std::string currentValueForComingNext() const;
  // The controller's text of a field attribute ("<project> <field>"), "" when it has none.
  std::string currentValueForTextField(const std::string& textFieldName) const;

  const AttributeTable& table() const { return table_; }
  // Tests: runs in every rebuild after it has read the controller and before it installs its
  // table, so that a test can make a report arrive exactly there.
  void setTableInstallHook(std::function<void()> hook) { table_.setInstallHook(std::move(hook)); }

 private:
  std::vector<AttributeTable::Entry> attributeEntries() const;
  void notifyHostAttributesChanged();
  void tellHost(const std::string& attributeName, const std::string& value);
  void writeProject(bool on, const std::string& attributeName);
  void writeText(const std::string& value, const std::string& attributeName);
  void writeComingNext(const std::string& value);

  const std::string pluginName_;
  PluginAttributes_Delegate& owner_;
  ComingNextCountdown& countdown_;
  AttributeTable table_;
  didi::Atomic<std::string> comingNextCurrentValue_;
};
