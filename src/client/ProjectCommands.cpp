/*
 * Sends project actions and text-field writes to the CG server as REST requests, after checking
 * the connection, the record and its unique IDs, and puts the password into each request's URL as
 * a query item. Each reply, or the request's error, is reduced by errorStringFromCGServerResponse
 * to an optional error text; a present text becomes one technical-log line through the delegate
 * and a false result. Play, stop and text writes mark their pending change on the project or item
 * before the request goes out, then take it back on failure. Name-based variants find the record
 * in the ProjectList first, and resetValuesToDefaults sends its requests inside the list's locked
 * pass.
 */
#include "client/ProjectCommands.h"

#include <utility>

#include <fmt/format.h>
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

#include "client/ProjectList.h"
#include "client/RESTCGController_Delegate.h"
#include "client/RESTCommands.h"
#include "host/VerantoDidiPluginProtocol_Delegate.h"
#include "model/CGProject.h"
#include "platform/JsonText.h"
#include "platform/StringComponents.h"

namespace {

// These texts end each failure line after "Error:"; kNoResponse is used when a request came back
// with neither a reply nor an error.
constexpr const char* kNotConnected = "not connected to the CG Server";
constexpr const char* kProjectNotOpen = "project not open on the CG Server";
constexpr const char* kItemNotInProject = "item not in project";
constexpr const char* kNoResponse = "No response from CG Server";
constexpr const char* kProjectHasNoUniqueID = "the project has no unique ID";
constexpr const char* kItemHasNoUniqueID = "the item has no unique ID";

// An Error whose domain and description are both empty is treated as no error at all.
bool hasError(const didi::Error& e) {
  return !e.domain.empty() || !e.localizedDescription.empty();
}

// Converts to the optional form that errorStringFromCGServerResponse takes, so an empty Error
// reads as none.
std::optional<didi::Error> errorIfAny(const didi::Error& e) {
  return hasError(e) ? std::optional<didi::Error>(e) : std::nullopt;
}

}  // namespace

ProjectCommands::ProjectCommands(const RESTCommands& rest, const ProjectList& projects,
                                 IsConnected isConnected, DelegateSource delegate)
    : rest_(rest),
      projects_(projects),
      isConnected_(std::move(isConnected)),
      delegate_(std::move(delegate)) {}

// ---- project commands ---------------------------------------------------------------------------

bool ProjectCommands::startProject(const std::shared_ptr<CGProject>& project) const {
  return sendProjectRequest("play", "start", project);
}
bool ProjectCommands::pauseProject(const std::shared_ptr<CGProject>& project) const {
  return sendProjectRequest("pause", "pause", project);
}
bool ProjectCommands::stopProject(const std::shared_ptr<CGProject>& project) const {
  return sendProjectRequest("stop", "stop", project);
}

void ProjectCommands::logFailure(const std::string& line) const {
  // Without a delegate the failure goes unlogged, but the caller still returns false.
  if (auto delegate = delegate_()) {
    delegate->writeStringToTechnicalLog(line, /*isProblem=*/true, didi::technicalLog::kFailure,
                                        /*notifyUser=*/true);
  }
}

bool ProjectCommands::sendProjectRequest(const std::string& actionWord,
                                         const std::string& actionName,
                                         const std::shared_ptr<CGProject>& project) const {
  // The failure line's name: "(none)" when there is no record, "" for a record without a name.
  return sendProjectRequest(actionWord, actionName, project,
                            project ? project->name().value_or("") : std::string("(none)"));
}

bool ProjectCommands::sendProjectRequestForName(const std::string& actionWord,
                                                const std::string& actionName,
                                                const std::string& projectName) const {
  // The lookup may give null; the four-argument overload then reports kProjectNotOpen under the
  // name the caller gave.
  return sendProjectRequest(actionWord, actionName, projects_.projectWithName(projectName),
                            projectName);
}

bool ProjectCommands::sendProjectRequest(const std::string& actionWord,
                                         const std::string& actionName,
                                         const std::shared_ptr<CGProject>& project,
                                         const std::string& name) const {
  std::optional<std::string> errorText;
  bool success = false;
  // The checks run in this order and the first failure wins: when disconnected, a missing project
  // is still reported as not connected.
  if (!isConnected_()) {
    errorText = kNotConnected;
  } else if (!project) {
    errorText = kProjectNotOpen;
  } else if (const auto uniqueID = project->uniqueID(); !uniqueID || uniqueID->empty()) {
    // "projects//play" is no request for this project: send nothing (and no password).
    errorText = kProjectHasNoUniqueID;
  } else {
    // A start or stop counts from before its request goes out (the server may report the new
    // state before it replies) until the server reports; a failure takes it back.
    std::optional<std::uint64_t> command;
    // Only play and stop are tracked as playback commands, so a pause marks nothing and has
    // nothing to take back.
    if (actionWord == "play" || actionWord == "stop") {
      command = project->beginPlaybackCommand(actionWord == "play");
    }
    // For actionWord "play" on a project with ID "P1", the path components are projects, P1, play,
    // with the password as a query item.
    success = sendRequest(RESTCommands::relativeURL({"projects", *uniqueID, actionWord},
                                                    {{"password", rest_.password()}}),
                          &errorText);
    // On success the pending command stays open until the server's report closes it.
    if (!success && command) project->playbackCommandFailed(*command);
  }
  if (errorText) {
    // Starting "News" while disconnected, with no qualifier, logs: CG3Plugin: Failed to start
    // project 'News' Error:'not connected to the CG Server'.
    logFailure(fmt::format("CG3Plugin: Failed to {} project '{}'{} Error:'{}'", actionName, name,
                           qualifier_.load(), *errorText));
  }
  return success;
}

bool ProjectCommands::sendRequest(const std::string& relativeURL,
                                  std::optional<std::string>* errorString) const {
  didi::Error error;
  auto reply = rest_.JSONDictionaryAtRelativeURL(relativeURL, &error);
  std::optional<boost::json::value> replyValue;
  // Wrapped as a json::value so that GET replies go through the same parser as PUT replies.
  if (reply) replyValue = boost::json::value(std::move(*reply));
  auto text = errorStringFromCGServerResponse(replyValue, errorIfAny(error));
  // errorString defaults to nullptr for callers that only want the result.
  if (errorString) *errorString = text;
  return !text.has_value();
}

std::optional<std::string> ProjectCommands::errorStringFromCGServerResponse(
    const std::optional<boost::json::value>& response, const std::optional<didi::Error>& error) {
  // A reply, when present, decides the result even if an error was also reported. {"success":true}
  // gives none; {"success":false,"error":"locked"} gives "locked"; a non-string "error" is
  // serialized; any other reply, including arrays and numbers, is rendered whole.
  if (response) {
    if (response->is_object()) {
      const auto& object = response->get_object();
      // A missing "success", or one that cannot be read as true or false, counts as false.
      if (didi::jsonTruthValue(object.if_contains("success")).value_or(false)) return std::nullopt;
      if (const auto* message = object.if_contains("error")) {
        if (message->is_string()) return std::string(message->get_string());
        return boost::json::serialize(*message);
      }
    }
    return boost::json::serialize(*response);
  }
  // A description that is empty but comes with a domain still returns a present, empty text, and
  // so counts as a failure.
  if (error) return error->localizedDescription;
  return std::string(kNoResponse);
}

// ---- text fields --------------------------------------------------------------------------------

bool ProjectCommands::setValue(const std::string& value, const std::string& textFieldName,
                               const std::string& projectName) const {
  return setValue(value, textFieldName, projects_.projectWithName(projectName), projectName);
}

bool ProjectCommands::setValue(const std::string& value, const std::string& textFieldName,
                               const std::shared_ptr<CGProject>& project) const {
  // Without a record the failure line's name is "", unlike the "(none)" of project requests.
  return setValue(value, textFieldName, project,
                  project ? project->name().value_or("") : std::string());
}

bool ProjectCommands::setValue(const std::string& value, const std::string& textFieldName,
                               const std::shared_ptr<CGProject>& project,
                               const std::string& projectName) const {
  // Looked up only for an existing project; a null item is reported only after the connection and
  // project checks pass.
  auto item = project ? project->publishedItemWithName(textFieldName) : nullptr;
  std::optional<std::string> errorText;
  if (!isConnected_()) {
    errorText = kNotConnected;
  } else if (!project) {
    errorText = kProjectNotOpen;
  } else if (!item) {
    errorText = kItemNotInProject;
  } else if (const auto projectID = project->uniqueID(); !projectID || projectID->empty()) {
    errorText = kProjectHasNoUniqueID;
  } else if (const auto itemID = item->uniqueID(); !itemID || itemID->empty()) {
    errorText = kItemHasNoUniqueID;
  } else {
    boost::json::object body;
    // The request is a PUT of {"text": value} to projects/<projectID>/items/<itemID>, with the
    // password as a query item.
    body["text"] = value;
    // Counted as the field's text from before the request goes out: the server's report of
    // it may come before the reply, and must not read as a change (nor a late report of an
    // earlier write overwrite it).
    const auto write = item->beginTextWrite(value);
    didi::Error error;
    auto reply =
        rest_.putObject(body,
                        RESTCommands::relativeURL({"projects", *projectID, "items", *itemID},
                                                  {{"password", rest_.password()}}),
                        nullptr, &error);
    errorText = errorStringFromCGServerResponse(reply, errorIfAny(error));
    // A failed write is taken back so it no longer counts as the field's text; a successful one is
    // acknowledged.
    if (errorText) {
      item->textWriteFailed(write);
    } else {
      item->textWriteAcknowledged(write);
    }
  }
  if (errorText) {
    logFailure(
        fmt::format("CG3Plugin: Failed to setValue:{} to textField:{} in project:{}{} Error:'{}'",
                    value, textFieldName, projectName, qualifier_.load(), *errorText));
    return false;
  }
  return true;
}

bool ProjectCommands::setValueForTextFieldWithName(const std::string& value,
                                                   const std::string& name) const {
  // Exactly two space-separated parts are accepted: "News Title" sets field "Title" of project
  // "News". Anything else returns false without a log line.
  const auto parts = didi::componentsSeparatedBy(name, ' ');
  if (parts.size() != 2) return false;
  return setValue(value, parts[1], parts[0]);
}

std::optional<std::string> ProjectCommands::valueForTextFieldAttributeWithName(
    const std::string& name) const {
  const auto parts = didi::componentsSeparatedBy(name, ' ');
  // Gives "" rather than none for an unsplittable name, an unknown project or an unknown field;
  // only currentValue can give none.
  if (parts.size() != 2) return std::string();
  auto project = projects_.projectWithName(parts[0]);
  if (!project) return std::string();
  auto item = project->publishedItemWithName(parts[1]);
  if (!item) return std::string();
  return item->currentValue();
}

// ---- default states and name lists ------------------------------------------------------------

void ProjectCommands::resetValuesToDefaults(
    const std::function<bool(const std::string& name)>& leaveAlone) const {
  auto delegate = delegate_();
  // The default states come from the delegate, so without one nothing is reset.
  if (!delegate) return;
  // Held for the whole pass: the list cannot change under the requests. Nothing that the main
  // thread waits for takes this lock (a change of the list tells the delegate, whose rebuild may
  // wait for the main thread, only after releasing it: see RESTCGController).
  projects_.withPublishedProjectsLocked([&](const ProjectList::Projects& published) {
    for (const auto& project : published) {
      auto name = project->name();
      // Unnamed projects are skipped, since the delegate is asked by name.
      if (!name || (leaveAlone && leaveAlone(*name))) continue;
      // No default state leaves the project as it is. Results are ignored because each failure has
      // already been logged.
      auto state = delegate->defaultStateForProjectWithName(*name);
      if (!state) continue;
      if (*state) {
        (void)startProject(project);
      } else {
        (void)stopProject(project);
      }
    }
  });
}

std::vector<std::string> ProjectCommands::availableAndPublishedProjectNames() const {
  std::vector<std::string> names;
  // A snapshot, so the loop runs without the lock. Unnamed projects are left out.
  for (const auto& project : projects_.published()) {
    if (auto name = project->name()) names.push_back(std::move(*name));
  }
  return names;
}

std::vector<std::string> ProjectCommands::availableTextFieldNamesInPublishedProjects() const {
  std::vector<std::string> names;
  for (const auto& project : projects_.published()) {
    auto projectName = project->name();
    if (!projectName) continue;
    // The snapshot is held for the whole loop (a range over *temporary would dangle).
    const auto items = project->publishedItems();
    for (const auto& item : *items) {
      if (!item->isTextField()) continue;
      // Each entry has the "Project Item" form that setValueForTextFieldWithName splits; an
      // unnamed item yields "Project " with a trailing space.
      names.push_back(*projectName + " " + item->name().value_or(""));
    }
  }
  return names;
}
