#include "plugin/PluginAttributes.h"

#include <unordered_map>
#include <utility>

#include "client/RESTCGController.h"
#include "host/VerantoDidiPluginProtocol_Delegate.h"
#include "model/CGProject.h"
#include "platform/JsonText.h"
#include "platform/MainThread.h"
#include "platform/StringComponents.h"
#include "plugin/ComingNextCountdown.h"
#include "plugin/PluginAttributes_Delegate.h"
#include "plugin/ServerPair.h"

namespace {

constexpr const char* kOn = "On";
constexpr const char* kOff = "Off";

std::size_t lengthOf(const char* prefix) {
  return std::char_traits<char>::length(prefix);
}

}  // namespace

PluginAttributes::PluginAttributes(std::string pluginName, PluginAttributes_Delegate& owner,
                                   ComingNextCountdown& countdown)
    : pluginName_(std::move(pluginName)),
      owner_(owner),
      countdown_(countdown),
      table_(pluginName_) {
  comingNextCurrentValue_.store(std::string());
}

std::string PluginAttributes::attributeNameForProjectWithName(
    const std::optional<std::string>& name) {
  return name ? kProjectPrefix + *name : std::string();
}

std::string PluginAttributes::attributeNameForTextFieldNamed(
    const std::optional<std::string>& name) {
  return name ? kTextPrefix + *name : std::string();
}

// ---- the table -------------------------------------------------------------------------------

void PluginAttributes::updateAttributes() {
  table_.rebuild([this] { return attributeEntries(); });
  notifyHostAttributesChanged();
}

std::vector<AttributeTable::Entry> PluginAttributes::attributeEntries() const {
  // One snapshot of the project list answers every lookup of this rebuild, as the controller's
  // by-name lookups would (the first project of a name wins), without scanning the list once
  // per attribute.
  const auto controller = owner_.tableController();
  const auto projects = controller->projects();
  std::unordered_map<std::string, std::shared_ptr<CGProject>> projectsByName;
  projectsByName.reserve(projects.size());
  for (const auto& project : projects) {
    if (!project) continue;
    if (auto name = project->name()) projectsByName.try_emplace(std::move(*name), project);
  }
  const auto projectNamed = [&](const std::string& name) -> std::shared_ptr<CGProject> {
    const auto it = projectsByName.find(name);
    return it == projectsByName.end() ? nullptr : it->second;
  };
  const auto defaultStates = owner_.projectsDefaultStates();
  // One snapshot of the published list for the project and the text attributes alike, walked
  // once: what the controller's name lists would give, without building and splitting names.
  const auto published = controller->publishedProjects();

  std::vector<AttributeTable::Entry> entries;
  entries.reserve(published.size() * 11 + 1);
  for (const auto& publishedProject : published) {
    const auto name = publishedProject->name();
    if (!name) continue;
    auto project = projectNamed(*name);
    const bool defaultOn = didi::jsonTruthValue(defaultStates->if_contains(*name)).value_or(false);
    // A project's state can change in place while the rebuild runs: the table reads it again
    // from this record when it did.
    auto state = AttributeTable::currentValueOf(AttributeTable::Kind::Project, project.get(), {});
    entries.push_back({attributeNameForProjectWithName(name),
                       AttributeTable::Kind::Project,
                       defaultOn ? kOn : kOff,
                       std::move(state),
                       std::move(project),
                       {}});
  }
  struct Field {
    std::optional<std::string> name;
    std::optional<std::string> text;
    bool isText = false;
  };
  std::vector<Field> fields;
  for (const auto& publishedProject : published) {
    const auto name = publishedProject->name();
    if (!name) continue;
    // The field's text comes from the first project of the name, as a lookup by name finds it.
    const auto source = projectNamed(*name);
    const auto items = publishedProject->publishedItems();  // held for the whole loop
    fields.clear();
    for (const auto& item : *items)
      fields.push_back({item->name(), item->currentValue(), item->isTextField()});
    const bool ownFields = source == publishedProject;
    for (std::size_t j = 0; j < fields.size(); ++j) {
      if (!fields[j].isText) continue;
      std::string fieldName = fields[j].name.value_or("");
      std::string text;
      if (ownFields && fields[j].name) {
        // The first published item of that name, as publishedItemWithName finds it.
        std::size_t first = 0;
        while (fields[first].name != fields[j].name) ++first;
        text = fields[first].text.value_or("");
      } else {
        text = AttributeTable::currentValueOf(AttributeTable::Kind::Text, source.get(), fieldName);
      }
      entries.push_back({attributeNameForTextFieldNamed(*name + " " + fieldName),
                         AttributeTable::Kind::Text, "", std::move(text), source,
                         std::move(fieldName)});
    }
  }
  entries.push_back({kComingNextName, AttributeTable::Kind::Value, "", "", nullptr, {}});
  return entries;
}

void PluginAttributes::notifyHostAttributesChanged() {
  auto host = owner_.hostDelegate();
  if (!host) return;
  didi::performAndWait([host, name = pluginName_] { host->attributesChangedForPluginName(name); });
}

void PluginAttributes::tellHost(const std::string& attributeName, const std::string& value) {
  if (auto host = owner_.hostDelegate()) {
    host->attributeNamedChangedValue(attributeName, value, pluginName_);
  }
}

// ---- reports from the server -------------------------------------------------------------------

// The value is read from the project's record, not taken from the report, and read in the
// table's order against the install of a rebuilt table (AttributeTable::updateInPlace), so that
// the table never shows a state older than the controller's. Projects without an attribute (not
// published) concern the host not at all.
void PluginAttributes::projectStateChanged(const std::shared_ptr<CGProject>& project) {
  const auto name = project ? project->name() : std::nullopt;
  if (!name) return;
  const std::string attributeName = attributeNameForProjectWithName(name);
  if (const auto value = table_.updateInPlace(attributeName, project.get())) {
    tellHost(attributeName, *value);
  }
}

// A new text of one published field: that attribute changes in place and the host hears of
// that one attribute, as of a project's state. A rebuild (and the host re-reading every
// attribute) is for fields that appear or go.
void PluginAttributes::textOfFieldChanged(const std::shared_ptr<CGProject>& project,
                                          const std::string& fieldName) {
  const auto name = project ? project->name() : std::nullopt;
  if (!name) return;
  const std::string attributeName = attributeNameForTextFieldNamed(*name + " " + fieldName);
  if (const auto value = table_.updateInPlace(attributeName, project.get())) {
    tellHost(attributeName, *value);
  }
}

void PluginAttributes::stateForProjectWithName(const std::string& projectName,
                                               const std::string& value) {
  const std::string name = attributeNameForProjectWithName(projectName);
  table_.setCurrentValue(name, value);
  tellHost(name, value);
}

std::string PluginAttributes::currentValueForComingNext() const {
  return comingNextCurrentValue_.load();
}

std::string PluginAttributes::currentValueForTextField(const std::string& textFieldName) const {
  return owner_.tableController()->valueForTextFieldAttributeWithName(textFieldName).value_or("");
}

// ---- host writes
// ---------------------------------------------------------------------------------

void PluginAttributes::setValue(const std::string& value, const std::string& attributeName) {
  // The prefixes are tested in this order; the first that matches decides.
  if (attributeName.starts_with(kProjectPrefix)) {
    writeProject(value == kOn, attributeName);
  } else if (attributeName.starts_with(kTextPrefix)) {
    writeText(value, attributeName);
  } else if (attributeName.starts_with(kComingNextName)) {
    writeComingNext(value);
  }
}

void PluginAttributes::writeProject(bool on, const std::string& attributeName) {
  // By name: each server decides from its own records whether the project needs the command
  // (a project that counts as playing gets no start, one that counts as stopped no stop; one
  // the server does not know gets the command, which it refuses and logs).
  std::string project = attributeName.substr(lengthOf(kProjectPrefix));
  owner_.servers()->send(on ? ServerCommand::start(std::move(project))
                            : ServerCommand::stop(std::move(project)));
}

void PluginAttributes::writeText(const std::string& value, const std::string& attributeName) {
  const auto target = table_.target(attributeName);
  const bool inTable = target && target->project;
  const std::string textFieldName = attributeName.substr(lengthOf(kTextPrefix));
  // A name that is not "project field" is no field of any server's: nothing is sent for it.
  const auto parts = didi::componentsSeparatedBy(textFieldName, ' ');
  const auto send = [&] {
    if (parts.size() == 2)
      owner_.servers()->send(ServerCommand::setText(parts[0], parts[1], value));
  };
  // The field's text as the table shows it ("" for a field it does not show).
  std::optional<std::string> current;
  if (inTable) {
    const auto item = target->project->publishedItemWithName(target->fieldName);
    current = item ? item->currentValue() : std::string();
  } else {
    current = owner_.tableController()->valueForTextFieldAttributeWithName(textFieldName);
  }
  if (current && *current == value) {
    // Nothing changes here; a server whose own records miss the text still gets it.
    send();
    return;
  }
  // The controller shows the text from before its request goes out; a report of that change
  // meanwhile (a refresh of the project) leaves the telling to this write.
  table_.hostWriteBegan(attributeName, value);
  send();
  table_.hostWriteEnded(attributeName, value);
  // Whether or not the server took it (a refusal is logged by the controller).
  tellHost(attributeName, value);
}

void PluginAttributes::writeComingNext(const std::string& value) {
  if (value.empty() && countdown_.isComingNextRunning()) {
    countdown_.stopComingNextTimer();
    comingNextCurrentValue_.store(value);
    return;
  }
  owner_.writeStringToTechnicalLog("CG3Plugin: set ComingNext value to: '" + value + "'", false,
                                   didi::technicalLog::kInformation, false);
  comingNextCurrentValue_.store(value);
  countdown_.startComingNextTimerWithString(value);
}
