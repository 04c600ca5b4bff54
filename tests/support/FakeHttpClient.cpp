/*
 * Implements the fake transport. get and put both pass through parse, which splits the URL into a
 * decoded path and a query map, and then through answer, which logs the request and replies with
 * status 200. Under mutex_, answer appends to requests_ and copies the script. With no script it
 * builds defaultAnswer from projects_ while still locked; a script instead runs after the lock is
 * released. commands() filters the log, dropping the reads a connection makes on its own.
 */
#include "FakeHttpClient.h"

#include <utility>

#include <boost/json/serialize.hpp>
#include <boost/url/parse.hpp>

namespace {

// What the connection asks for by itself, apart from the commands.
bool isConnectionRequest(const FakeHttpClient::Request& r) {
  // Index 9 is the length of "projects/". So "projects/p1" and "projects/p1/items" count as
  // connection reads, while "projects/p1/play" has a further slash and counts as a command.
  return r.method == "GET" &&
         (r.path == "version" || r.path == "authenticate" || r.path == "projects" ||
          (r.path.starts_with("projects/") &&
           (r.path.ends_with("/items") || r.path.find('/', 9) == std::string::npos)));
}

}  // namespace

std::optional<std::string> FakeHttpClient::defaultAnswer(const Request& r) const {
  if (r.method == "GET" && r.path == "version") return R"({"version":"3.0.1","build":187})";
  if (r.method == "GET" && r.path == "projects") {
    boost::json::array list;
    for (const auto& p : projects_) {
      // The record is a copy, so erasing "items" leaves projects_ intact; the list carries each
      // record without its items.
      boost::json::object record = p.as_object();
      record.erase("items");
      list.push_back(std::move(record));
    }
    return boost::json::serialize(list);
  }
  if (r.method == "GET" && r.path.starts_with("projects/")) {
    // "projects/<id>" or "projects/<id>/items" of a served record.
    const auto rest = r.path.substr(9);
    // For "projects/p1/items", rest is "p1/items", id is "p1" and tail is "/items". For
    // "projects/p1", slash is npos and tail is empty.
    const auto slash = rest.find('/');
    const std::string id = rest.substr(0, slash);
    const std::string tail = slash == std::string::npos ? "" : rest.substr(slash);
    for (const auto& p : projects_) {
      const auto& record = p.as_object();
      const auto* uid = record.if_contains("uniqueID");
      // Records without a string uniqueID are skipped and never match.
      if (!uid || !uid->is_string() || uid->get_string() != id) continue;
      if (tail.empty()) return boost::json::serialize(record);
      if (tail == "/items") {
        const auto* items = record.if_contains("items");
        // A matching record that has no "items" answers an empty array.
        return items ? boost::json::serialize(*items) : std::string("[]");
      }
    }
    // An unknown ID still gets an empty item list. A bare unknown "projects/<id>", or any other
    // tail, falls through to the success reply.
    if (tail == "/items") return "[]";
  }
  // Every other request, GET or PUT, gets this body, so unscripted commands succeed.
  return R"({"success":true})";
}

FakeHttpClient::Request FakeHttpClient::parse(const std::string& method, const std::string& url,
                                              std::string body) {
  Request request;
  request.method = method;
  request.body = std::move(body);
  const auto parsed = boost::urls::parse_uri(url);
  // A URL that boost::urls cannot parse yields an empty path and query, and the request is still
  // logged and answered.
  if (!parsed) return request;
  std::string path = parsed->path();  // decoded
  if (path.starts_with('/')) path.erase(0, 1);
  request.path = std::move(path);
  // The map assigns, so for a repeated key the last value wins.
  for (const auto& param : parsed->params()) request.query[param.key] = param.value;
  return request;
}

std::optional<didi::net::HttpResponse> FakeHttpClient::answer(Request request, didi::Error* error) {
  Answer script;
  std::optional<std::string> body;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    // The copy lets the script run outside the lock, so a script may call requests() or setAnswer
    // without blocking on mutex_.
    script = answer_;
    if (!script) body = defaultAnswer(request);
  }
  if (script) body = script(request);
  // Only a script can leave body empty, because every branch of defaultAnswer returns a string.
  if (!body) {
    if (error) *error = didi::Error{"FakeHttpClient", 1, "No answer from the fake server"};
    return std::nullopt;
  }
  return didi::net::HttpResponse{200, *body};
}

std::optional<didi::net::HttpResponse> FakeHttpClient::get(const std::string& url,
                                                           didi::Error* error) {
  return answer(parse("GET", url, {}), error);
}

std::optional<didi::net::HttpResponse> FakeHttpClient::put(const std::string& url,
                                                           const std::string& body,
                                                           didi::Error* error) {
  return answer(parse("PUT", url, body), error);
}

void FakeHttpClient::serveProjects(boost::json::array projects) {
  std::lock_guard lock(mutex_);
  projects_ = std::move(projects);
}

void FakeHttpClient::setAnswer(Answer answer) {
  std::lock_guard lock(mutex_);
  answer_ = std::move(answer);
}

std::vector<FakeHttpClient::Request> FakeHttpClient::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<FakeHttpClient::Request> FakeHttpClient::commands() const {
  std::vector<Request> commands;
  // requests() locks and returns a copy, so its elements may be moved out and the filter runs
  // unlocked.
  for (auto& r : requests()) {
    if (!isConnectionRequest(r)) commands.push_back(std::move(r));
  }
  return commands;
}

void FakeHttpClient::clear() {
  std::lock_guard lock(mutex_);
  // Only the log is cleared; the script and the served projects stay.
  requests_.clear();
}
