#include "client/RESTCommands.h"

#include <utility>

#include <fmt/format.h>

#include "model/CGProject.h"
#include "net/HttpClient.h"
#include "platform/ConsoleLog.h"
#include "platform/JsonText.h"

// Every function here runs on its caller's thread and blocks it for the request. Nothing is
// kept between calls: the settings are asked of the source each time, and the shared HTTP
// client is itself safe for concurrent use.

namespace {

void setError(didi::Error* out, didi::Error&& error) {
  if (out != nullptr) *out = std::move(error);
}

// Times one request and writes the slow-reply line when it took too long.
class SlowReplyWatch {
 public:
  SlowReplyWatch(std::string_view method, std::string_view relativeURL)
      : method_(method), relativeURL_(relativeURL), start_(std::chrono::steady_clock::now()) {}

  void finished(bool answered) const {
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start_);
    if (auto line = RESTCommands::slowReplyLine(method_, relativeURL_, took, answered)) {
      didi::consoleLog(*line);
    }
  }

 private:
  std::string_view method_;
  std::string_view relativeURL_;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace

RESTCommands::RESTCommands(SettingsSource settings, didi::net::HttpTransport* http)
    : settings_(std::move(settings)), http_(http ? *http : didi::net::HttpClient::shared()) {}

std::string RESTCommands::hostName() const {
  return settings_().hostName;
}
std::int32_t RESTCommands::portNumber() const {
  return settings_().portNumber;
}
std::string RESTCommands::password() const {
  return settings_().password;
}

double RESTCommands::idleTimeoutSeconds() const {
  return http_.idleTimeoutSeconds();
}

// ---- request operations ------------------------------------------------------------------------

std::optional<std::string> RESTCommands::fetchDataAtRelativeURL(const std::string& relativeURL,
                                                                didi::Error* error) const {
  didi::Error failure;
  const auto settings = settings_();
  const auto url =
      didi::net::HttpClient::makeURL(settings.hostName, settings.portNumber, relativeURL, &failure);
  if (!url) {
    setError(error, std::move(failure));
    return std::nullopt;
  }
  const SlowReplyWatch watch("GET", relativeURL);
  auto response = http_.get(*url, &failure);
  watch.finished(response.has_value());
  if (!response) {
    setError(error, std::move(failure));
    return std::nullopt;
  }
  // The status code is deliberately not judged here: the CG server answers failed commands
  // with an error status and a JSON body that the caller reads.
  return std::move(response->body);
}

// GET decoded as JSON of either kind: none with the decoder's error for a body that is not JSON.
std::optional<boost::json::value> RESTCommands::JSONAtRelativeURL(const std::string& relativeURL,
                                                                  didi::Error* error) const {
  auto body = fetchDataAtRelativeURL(relativeURL, error);
  if (!body) return std::nullopt;
  didi::Error failure;
  auto json = didi::decodeJSON(*body, &failure);
  if (!json) setError(error, std::move(failure));
  return json;
}

// JSON of the other kind is not an error of the transport or of the decoder: none, and the
// caller's error stays as it was.
std::optional<boost::json::object> RESTCommands::JSONDictionaryAtRelativeURL(
    const std::string& relativeURL, didi::Error* error) const {
  auto json = JSONAtRelativeURL(relativeURL, error);
  if (!json || !json->is_object()) return std::nullopt;
  return std::move(json->get_object());
}

std::optional<boost::json::array> RESTCommands::JSONArrayAtRelativeURL(
    const std::string& relativeURL, didi::Error* error) const {
  auto json = JSONAtRelativeURL(relativeURL, error);
  if (!json || !json->is_array()) return std::nullopt;
  return std::move(json->get_array());
}

std::optional<boost::json::value> RESTCommands::putObject(const boost::json::value& object,
                                                          const std::string& relativeURL,
                                                          long* statusCode,
                                                          didi::Error* error) const {
  didi::Error failure;
  const auto settings = settings_();
  const auto url =
      didi::net::HttpClient::makeURL(settings.hostName, settings.portNumber, relativeURL, &failure);
  if (!url) {
    setError(error, std::move(failure));
    return std::nullopt;
  }
  // Boost.JSON can serialise every value it can hold, so there is no serialisation failure to
  // report before sending.
  const std::string body = didi::prettyPrintJSON(object);
  const SlowReplyWatch watch("PUT", relativeURL);
  auto response = http_.put(*url, body, &failure);
  watch.finished(response.has_value());
  if (!response) {
    setError(error, std::move(failure));
    return std::nullopt;
  }
  if (statusCode != nullptr) *statusCode = response->statusCode;
  auto json = didi::decodeJSON(response->body, &failure);
  if (!json) {
    setError(error, std::move(failure));
    return std::nullopt;
  }
  return json;
}

// ---- endpoint operations -----------------------------------------------------------------------

std::vector<std::shared_ptr<CGProject>> RESTCommands::getProjectsWithUniqueIDs(
    const std::vector<std::string>& uniqueIDs) const {
  // The IDs are escaped one by one and joined with a literal ",": escaping the joined text
  // would hide the separator from the server, and an ID holding "," stays one ID.
  std::string joined;
  for (std::size_t i = 0; i < uniqueIDs.size(); ++i) {
    if (i > 0) joined += ',';
    joined += didi::net::HttpClient::escape(uniqueIDs[i]);
  }
  std::vector<std::shared_ptr<CGProject>> projects;
  const auto records = JSONArrayAtRelativeURL("projects?uids=" + joined);
  if (!records) return projects;
  projects.reserve(records->size());
  for (const auto& record : *records) {
    // A non-object element cannot describe a project; it is skipped rather than turned into an
    // empty record that would carry no unique ID.
    if (record.is_object()) {
      projects.push_back(CGProject::createWithJSONDictionary(record.get_object()));
    }
  }
  return projects;
}

std::optional<boost::json::object> RESTCommands::getProjectDictWithUniqueID(
    const std::string& uniqueID, didi::Error* error) const {
  return JSONDictionaryAtRelativeURL(relativeURL({"projects", uniqueID}), error);
}

std::optional<boost::json::array> RESTCommands::getItemsDictionariesForProjectWithUniqueID(
    const std::string& uniqueID, didi::Error* error) const {
  return JSONArrayAtRelativeURL(relativeURL({"projects", uniqueID, "items"}), error);
}

std::optional<boost::json::object> RESTCommands::getItemDictWithUniqueID(
    const std::string& itemUniqueID, const std::string& projectUniqueID, didi::Error* error) const {
  return JSONDictionaryAtRelativeURL(
      relativeURL({"projects", projectUniqueID, "items", itemUniqueID}), error);
}

std::optional<bool> RESTCommands::updatePlaybackStatusForProject(CGProject& project) const {
  // A record without a unique ID has no URL; asking for "projects/" would read the list.
  const auto uniqueID = project.uniqueID();
  if (!uniqueID || uniqueID->empty()) return std::nullopt;
  const auto record = getProjectDictWithUniqueID(*uniqueID);
  if (!record) return std::nullopt;
  // The reply is the project's whole record, so a missing (or unusable) "status" means the
  // server no longer reports one: the status becomes absent rather than staying stale.
  std::optional<std::string> status;
  if (const auto* value = record->if_contains("status"); value != nullptr && value->is_string()) {
    status = std::string(value->get_string().data(), value->get_string().size());
  }
  project.setStatusString(std::move(status));
  return didi::jsonTruthValue(*record, "published");
}

void RESTCommands::updateItemsForProject(CGProject& project) const {
  const auto uniqueID = project.uniqueID();
  if (!uniqueID || uniqueID->empty()) return;
  // Noted before the request: writes the server acknowledged by now are in what it returns.
  const auto textWritesAsOf = CGProjectItem::textWriteClock();
  const auto records = getItemsDictionariesForProjectWithUniqueID(*uniqueID);
  if (!records) return;
  project.setItemsDictionaries(*records, textWritesAsOf);
}

// ---- relative URLs -----------------------------------------------------------------------------

std::string RESTCommands::relativeURL(
    const std::vector<std::string>& segments,
    const std::vector<std::pair<std::string, std::string>>& query) {
  std::string url;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (i > 0) url += '/';
    url += didi::net::HttpClient::escape(segments[i]);
  }
  for (std::size_t i = 0; i < query.size(); ++i) {
    url += (i == 0) ? '?' : '&';
    url += didi::net::HttpClient::escape(query[i].first);
    url += '=';
    url += didi::net::HttpClient::escape(query[i].second);
  }
  return url;
}

// ---- slow replies ------------------------------------------------------------------------------

std::optional<std::string> RESTCommands::slowReplyLine(std::string_view method,
                                                       std::string_view relativeURL,
                                                       std::chrono::milliseconds took,
                                                       bool answered) {
  if (took <= kSlowReplyThreshold) return std::nullopt;
  const std::string_view path = relativeURL.substr(0, relativeURL.find_first_of("?#"));
  if (answered) {
    return fmt::format("Slow reply from the CG server: {} /{} took {} ms", method, path,
                       took.count());
  }
  return fmt::format("Slow reply from the CG server: {} /{} failed after {} ms", method, path,
                     took.count());
}
