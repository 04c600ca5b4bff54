#pragma once
// The request layer of the CG server client: synchronous GET and PUT of relative URLs on
// "http://host:port/", JSON decoding of the replies, and the endpoint operations that turn
// replies into records. It keeps no state and holds no lock, so any number of threads may call
// it at once; each call blocks its thread until the reply or the 10-second idle timeout.
// Outside values (unique IDs, action words, passwords) are percent-encoded into the URL, so no
// value can change what a request addresses.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "platform/Error.h"

class CGProject;

namespace didi::net {
class HttpTransport;
}

class RESTCommands {
 public:
  // Where the requests go, and the password that authorised requests carry.
  struct Settings {
    std::string hostName;
    std::int32_t portNumber = 0;
    std::string password;
  };
  // Asked for the settings at every request, on the requesting thread (so a new host, port or
  // password takes effect at the next request); the controller answers with its properties.
  using SettingsSource = std::function<Settings()>;

  // The requests go through `http` (the process's libcurl client by default; tests give a
  // recording fake), which outlives this object.
  explicit RESTCommands(SettingsSource settings, didi::net::HttpTransport* http = nullptr);

  // The settings as the source gives them now.
  std::string hostName() const;
  std::int32_t portNumber() const;
  std::string password() const;
  // How long a request may go without data before it fails (the HTTP client's idle timeout).
  double idleTimeoutSeconds() const;

  // ---- request operations --------------------------------------------------------------------
  // GET: the body (possibly empty, whatever the status code), or none with the transport error.
  std::optional<std::string> fetchDataAtRelativeURL(const std::string& relativeURL,
                                                    didi::Error* error = nullptr) const;
  // GET decoded as a JSON object / array: none with the decoder's error for a body that is not
  // JSON; none without touching *error for JSON of the other kind.
  std::optional<boost::json::object> JSONDictionaryAtRelativeURL(
      const std::string& relativeURL, didi::Error* error = nullptr) const;
  std::optional<boost::json::array> JSONArrayAtRelativeURL(const std::string& relativeURL,
                                                           didi::Error* error = nullptr) const;
  // PUT of the pretty-printed JSON text of `object`, no Content-Type. The reply decoded as JSON
  // of any kind, or none with the error. *statusCode gets the HTTP status when a reply came.
  std::optional<boost::json::value> putObject(const boost::json::value& object,
                                              const std::string& relativeURL,
                                              long* statusCode = nullptr,
                                              didi::Error* error = nullptr) const;

  // GET decoded as JSON of either kind (object or array), or none with the error.
  std::optional<boost::json::value> JSONAtRelativeURL(const std::string& relativeURL,
                                                      didi::Error* error = nullptr) const;

  // ---- endpoint operations -------------------------------------------------------------------
  // "projects?uids=a,b": new records in reply order; an empty list on any failure, never none.
  std::vector<std::shared_ptr<CGProject>> getProjectsWithUniqueIDs(
      const std::vector<std::string>& uniqueIDs) const;
  std::optional<boost::json::object> getProjectDictWithUniqueID(const std::string& uniqueID,
                                                                didi::Error* error = nullptr) const;
  std::optional<boost::json::array> getItemsDictionariesForProjectWithUniqueID(
      const std::string& uniqueID, didi::Error* error = nullptr) const;
  std::optional<boost::json::object> getItemDictWithUniqueID(const std::string& itemUniqueID,
                                                             const std::string& projectUniqueID,
                                                             didi::Error* error = nullptr) const;
  // Refreshes the project's status from "projects/<id>" (a reply object without "status"
  // clears it); leaves the project unchanged when the request fails. Returns the server's
  // published flag from the same record when it holds a usable one, so that a caller that
  // missed a report can catch up on it too.
  std::optional<bool> updatePlaybackStatusForProject(CGProject& project) const;
  // Rebuilds the project's published items from "projects/<id>/items"; unchanged on failure.
  void updateItemsForProject(CGProject& project) const;

  // ---- relative URLs -------------------------------------------------------------------------
  // Path segments joined with "/", then "?name=value&..." — every segment and value
  // percent-encoded. relativeURL({"projects", id, "play"}, {{"password", pw}}).
  static std::string relativeURL(
      const std::vector<std::string>& segments,
      const std::vector<std::pair<std::string, std::string>>& query = {});

  // ---- slow replies --------------------------------------------------------------------------
  // A request that takes longer than this gets one console line, so that a slow or stuck CG
  // server shows in the diagnostics before anyone blames the host.
  static constexpr std::chrono::milliseconds kSlowReplyThreshold{500};
  // The console line for a request of `method` to `relativeURL` that took `took` (none when it
  // was not slow). It names the endpoint's path only: the query, which may carry the password,
  // is left out. `answered` tells a reply from a failure.
  static std::optional<std::string> slowReplyLine(std::string_view method,
                                                  std::string_view relativeURL,
                                                  std::chrono::milliseconds took, bool answered);

 private:
  SettingsSource settings_;
  didi::net::HttpTransport& http_;
};
