/*
 * Maps a decoded request, its method plus path segments, to a JSON reply and the announcements it
 * causes, and decides which WebSocket channel an upgrade path names. route checks the fixed
 * endpoints first, then the projects tree by segment count. Handlers that read or change records
 * take the store's Lock and do lookup, password check and write under it, so no change from
 * another thread lands in between. The announcement is added to the reply after the lock is
 * released.
 */
#include "cg3-emulator/Routes.h"

#include <map>
#include <random>
#include <sstream>
#include <string_view>
#include <utility>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>

namespace didi::emulator {

namespace json = boost::json;

namespace {

constexpr const char* kGeneralProtocol = "v1.1.CGUpdates";
constexpr const char* kProjectProtocol = "v1.1.CGProjectMainUpdates";

// Always returns at least one part: "a,,b" gives ["a", "", "b"], and "" gives [""].
std::vector<std::string> split(const std::string& s, char separator) {
  std::vector<std::string> parts;
  std::string::size_type start = 0;
  for (;;) {
    const auto end = s.find(separator, start);
    parts.push_back(s.substr(start, end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

const json::string* stringAt(const json::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  return v ? v->if_string() : nullptr;
}

// Seeds a fresh mt19937_64 from random_device on each call and prints two 64-bit outputs in hex
// without padding, so the token length varies.
std::string randomToken() {
  std::random_device rd;
  std::mt19937_64 gen(rd());
  std::ostringstream os;
  os << std::hex << gen() << gen();
  return os.str();
}

}  // namespace

Routes::Routes(std::string version, int build, ProjectStore& store)
    : version_(std::move(version)), build_(build), store_(store) {}

Routes::Reply Routes::jsonReply(json::value v, unsigned status) {
  return {status, std::move(v), {}};
}
Routes::Reply Routes::commandError(const std::string& message, unsigned status) {
  return jsonReply(json::object{{"success", false}, {"error", message}}, status);
}
Routes::Reply Routes::notFoundPage() {
  return {404, std::nullopt, {}};
}

// ---- the REST endpoints -----------------------------------------------------------------------

Routes::Reply Routes::route(const RequestRecord& r, const std::vector<std::string>& seg) {
  const bool get = r.method == "GET";
  const bool put = r.method == "PUT";
  const auto n = seg.size();
  if (get && n == 1 && seg[0] == "version") {
    return jsonReply(json::object{{"version", version_}, {"build", build_}});
  }
  if (get && n == 1 && seg[0] == "authenticate") {
    const auto lock = store_.lock();
    return jsonReply(
        json::object{{"success", store_.passwordMatches(lock, r.queryValue("password"))}});
  }
  if (get && n == 1 && seg[0] == "unlock") {
    const auto lock = store_.lock();
    if (!store_.passwordMatches(lock, r.queryValue("password")))
      return jsonReply(json::object{{"success", false}, {"error", "Invalid password"}});
    return jsonReply(json::object{{"success", true}, {"token", randomToken()}});
  }
  // Every other path outside "projects", the empty path included, gets the 404 page.
  if (n == 0 || seg[0] != "projects") return notFoundPage();
  if (get && n == 1) {
    const auto lock = store_.lock();
    const auto uids = r.queryValue("uids");
    // Without uids, the whole list is returned. An empty uids gives []. Unknown IDs are skipped:
    // uids=a,x,b with x unknown gives [a, b].
    if (!uids) return jsonReply(store_.list(lock));
    json::array out;
    if (!uids->empty())
      for (const auto& id : split(*uids, ','))
        if (const auto* p = store_.find(lock, id)) out.push_back(*p);
    return jsonReply(std::move(out));
  }
  const std::string& projectID = seg[1];
  if (get && n == 2) {
    const auto lock = store_.lock();
    if (const auto* p = store_.find(lock, projectID)) return jsonReply(*p);
    return commandError("project not found", 404);
  }
  if (get && n == 3 && seg[2] == "items") {
    const auto lock = store_.lock();
    auto* p = store_.find(lock, projectID);
    if (!p) return commandError("project not found", 404);
    const auto* items = p->if_contains("items");
    // A missing or non-array "items" is answered as [].
    return jsonReply(items && items->is_array() ? *items : json::array());
  }
  if (n == 4 && seg[2] == "items") {
    // putItemText takes the lock itself. Methods other than GET and PUT get the 404 page.
    if (put) return putItemText(projectID, seg[3], r.queryValue("password"), r.body);
    if (!get) return notFoundPage();
    const auto lock = store_.lock();
    auto* p = store_.find(lock, projectID);
    if (!p) return commandError("project not found", 404);
    if (const auto* item = ProjectStore::findItem(*p, seg[3])) return jsonReply(*item);
    return commandError("item not found", 404);
  }
  // Every other three-segment GET is a command, e.g. projects/p1/play.
  if (get && n == 3) return projectCommand(projectID, seg[2], r.queryValue("password"));
  return notFoundPage();
}

Routes::Reply Routes::projectCommand(const std::string& projectID, const std::string& action,
                                     const std::optional<std::string>& password) {
  static const std::map<std::string, std::string> kStatusOfAction = {
      {"play", "Playing"}, {"pause", "Paused"}, {"stop", "Stopped"}};
  std::string status;
  {
    const auto lock = store_.lock();
    auto* p = store_.find(lock, projectID);
    if (!p) return commandError("project not found", 404);
    const auto it = kStatusOfAction.find(action);
    if (it == kStatusOfAction.end()) return commandError("unknown action '" + action + "'", 400);
    if (!store_.passwordMatches(lock, password)) return commandError("Invalid password", 401);
    status = it->second;
    (*p)["status"] = status;
  }
  Reply reply = jsonReply(json::object{{"success", true}});
  reply.announcements.push_back(
      Announcement::projectProperty(projectID, json::object{{"status", status}}));
  return reply;
}

Routes::Reply Routes::putItemText(const std::string& projectID, const std::string& itemID,
                                  const std::optional<std::string>& password,
                                  const std::string& body) {
  json::string text;
  {
    const auto lock = store_.lock();
    auto* p = store_.find(lock, projectID);
    if (!p) return commandError("project not found", 404);
    auto* item = ProjectStore::findItem(*p, itemID);
    if (!item) return commandError("item not found", 404);
    if (!store_.passwordMatches(lock, password)) return commandError("Invalid password", 401);
    boost::system::error_code ec;
    // The error_code overload reports bad JSON instead of throwing.
    const auto parsed = json::parse(body, ec);
    const auto* o = ec ? nullptr : parsed.if_object();
    const auto* t = o ? stringAt(*o, "text") : nullptr;
    if (!t) return commandError("the body must be a JSON object with a string \"text\"", 400);
    const auto* type = stringAt(*item, "type");
    if (!type || *type != "textField") return commandError("item is not a text field", 400);
    // Copied out so the announcement can be built after the lock is released.
    text = *t;
    (*item)["text"] = text;
  }
  Reply reply = jsonReply(json::object{{"success", true}});
  reply.announcements.push_back(
      Announcement::itemProperty(projectID, itemID, json::object{{"text", text}}));
  return reply;
}

// ---- the update channels ----------------------------------------------------------------------

bool Routes::Channel::isOfferedBy(const RequestRecord& handshake) const {
  const auto it = handshake.headers.find("sec-websocket-protocol");
  if (it == handshake.headers.end()) return false;
  bool offered = false;
  // Each comma-separated entry is trimmed of spaces and tabs and compared exactly, case included:
  // "x, v1.1.CGUpdates" offers the general channel. Repeated headers arrive already joined with ",
  // ".
  for (auto p : split(it->second, ',')) {
    p.erase(0, p.find_first_not_of(" \t"));
    p.erase(p.find_last_not_of(" \t") + 1);
    if (p == protocol) offered = true;
  }
  return offered;
}

std::optional<Routes::Channel> Routes::channel(const std::vector<std::string>& segments) const {
  // "update" is the general channel and names no project. "projects/<id>/update" is offered only
  // while that project exists, which is checked under the lock.
  if (segments.size() == 1 && segments[0] == "update") return Channel{kGeneralProtocol, {}};
  if (segments.size() == 3 && segments[0] == "projects" && segments[2] == "update") {
    const auto lock = store_.lock();
    if (!store_.find(lock, segments[1])) return std::nullopt;
    return Channel{kProjectProtocol, segments[1]};
  }
  return std::nullopt;
}

}  // namespace didi::emulator
