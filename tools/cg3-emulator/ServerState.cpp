#include "cg3-emulator/ServerState.h"

#include <algorithm>
#include <map>
#include <random>
#include <sstream>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

namespace didi::emulator {

namespace json = boost::json;

namespace {

constexpr const char* kGeneralProtocol = "v1.1.CGUpdates";
constexpr const char* kProjectProtocol = "v1.1.CGProjectMainUpdates";
constexpr const char* kOtherProtocol = "v0.9.Other";
constexpr const char* kNotFoundPage =
    "<!DOCTYPE html>\n<html><head><title>404 Not Found</title></head>"
    "<body><h1>Not Found</h1><p>The requested URL was not found on this server.</p>"
    "</body></html>\n";
// Cut off in the middle of a literal, so no JSON reader can accept it.
constexpr const char* kMalformedJSON = "{\"success\": tru";

bool startsWith(const std::string& s, const std::string& prefix) {
  return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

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

bool hasID(const json::value& record, const std::string& uniqueID) {
  const auto* o = record.if_object();
  if (!o) return false;
  const auto* id = stringAt(*o, "uniqueID");
  return id && *id == uniqueID;
}

const json::object* findProject(const json::array& projects, const std::string& uniqueID) {
  for (const auto& p : projects)
    if (hasID(p, uniqueID)) return &p.as_object();
  return nullptr;
}

json::object* findItem(json::object& project, const std::string& itemID) {
  auto* items = project.if_contains("items");
  if (!items || !items->is_array()) return nullptr;
  for (auto& i : items->as_array())
    if (hasID(i, itemID)) return &i.as_object();
  return nullptr;
}

std::string generalMessage(const char* kind, const std::vector<std::string>& uniqueIDs) {
  json::array ids;
  for (const auto& id : uniqueIDs) ids.emplace_back(id);
  return json::serialize(json::object{{"type", "project"}, {"kind", kind}, {"uniqueIDs", ids}});
}

std::string projectPropertyMessage(json::object changes) {
  return json::serialize(
      json::object{{"type", "project property"}, {"changes", std::move(changes)}});
}

std::string itemPropertyMessage(const std::string& itemID, json::object changes) {
  return json::serialize(json::object{
      {"type", "item property"}, {"itemUniqueID", itemID}, {"changes", std::move(changes)}});
}

std::string randomToken() {
  std::random_device rd;
  std::mt19937_64 gen(rd());
  std::ostringstream os;
  os << std::hex << gen() << gen();
  return os.str();
}

// Fills the request log's view of a request: the path and query decoded from the raw target.
// False when the target is no valid URL reference.
bool decodeTarget(RequestRecord& record, std::vector<std::string>& segments) {
  auto parsed = boost::urls::parse_uri_reference(record.target);
  if (!parsed) {
    record.path = record.target;
    return false;
  }
  const boost::urls::url_view& url = *parsed;
  record.path = url.path();
  if (!record.path.empty() && record.path.front() == '/') record.path.erase(0, 1);
  for (auto s : url.segments()) segments.push_back(s);
  // Percent-decoding only: a "+" stays a plus sign, since clients encode spaces as %20.
  for (auto p : url.params(boost::urls::encoding_opts(false))) {
    record.query.emplace_back(p.key, p.has_value ? p.value : std::string());
  }
  return true;
}

}  // namespace

struct ServerState::Reply {
  unsigned status = 200;
  std::optional<json::value> body;  // JSON reply; none: the 404 page
  std::vector<Announcement> announcements;
};

ServerState::Reply ServerState::jsonReply(json::value v, unsigned status) {
  return {status, std::move(v), {}};
}
ServerState::Reply ServerState::commandError(const std::string& message, unsigned status) {
  return jsonReply(json::object{{"success", false}, {"error", message}}, status);
}
ServerState::Reply ServerState::notFoundPage() {
  return {404, std::nullopt, {}};
}

ServerState::ServerState(const EmulatorOptions& options)
    : version_(options.version),
      build_(options.build),
      password_(options.password),
      logCapacity_(options.requestLogCapacity) {
  const auto* o = options.fixture ? options.fixture->if_object() : nullptr;
  const auto* list = o ? o->if_contains("projects") : nullptr;
  if (!list || !list->is_array()) return;
  for (const auto& p : list->as_array())
    if (p.is_object()) projectList_.push_back(p);
}

const json::object* ServerState::projectWithID(const std::string& uniqueID) const {
  if (projectIndexStale_) {
    projectIndex_.clear();
    for (std::size_t i = 0; i < projectList_.size(); ++i) {
      const auto* o = projectList_[i].if_object();
      const auto* id = o ? stringAt(*o, "uniqueID") : nullptr;
      if (id) projectIndex_.try_emplace(std::string(*id), i);
    }
    projectIndexStale_ = false;
  }
  const auto it = projectIndex_.find(uniqueID);
  if (it != projectIndex_.end() && it->second < projectList_.size() &&
      hasID(projectList_[it->second], uniqueID)) {
    return &projectList_[it->second].as_object();
  }
  // Not indexed, or the index is behind a change made in place: the list decides.
  const auto* found = findProject(projectList_, uniqueID);
  if (found) projectIndexStale_ = true;
  return found;
}

json::object* ServerState::projectWithID(const std::string& uniqueID) {
  return const_cast<json::object*>(std::as_const(*this).projectWithID(uniqueID));
}

// ---- requests ---------------------------------------------------------------------------------

ServerState::Response ServerState::handle(RequestRecord record, bool upgrade) {
  std::vector<std::string> segments;
  const bool valid = decodeTarget(record, segments);
  {
    std::lock_guard lock(mu_);
    log_.push_back(record);
    while (log_.size() > logCapacity_) log_.pop_front();
  }

  const ReplyMode mode = replyModeFor(record.path);
  if (mode == ReplyMode::BlackHole) {
    Response withheld;
    withheld.action = Response::Action::Withhold;
    return withheld;
  }
  const bool trickle = mode == ReplyMode::Trickle;
  if (mode == ReplyMode::HtmlError || !valid)
    return answer(404, "text/html", kNotFoundPage, true, trickle);
  if (upgrade) return upgradeResponse(record, segments);

  Reply reply = route(record, segments);
  Response response;
  if (!reply.body) {
    response = answer(reply.status, "text/html", kNotFoundPage, true, trickle);
  } else {
    std::string body;
    if (mode == ReplyMode::MalformedJSON) {
      body = kMalformedJSON;
    } else if (mode == ReplyMode::WrongKind) {
      if (reply.body->is_array())
        body = json::serialize(json::object{{"items", *reply.body}});
      else
        body = json::serialize(json::array{*reply.body});
    } else {
      body = json::serialize(*reply.body);
    }
    response = answer(reply.status, "application/json", std::move(body), true, trickle);
  }
  response.announcements = std::move(reply.announcements);
  return response;
}

ReplyMode ServerState::replyModeFor(const std::string& path) const {
  std::lock_guard lock(mu_);
  const std::pair<std::string, ReplyMode>* best = nullptr;
  for (const auto& entry : replyModes_)
    if (startsWith(path, entry.first) && (!best || entry.first.size() > best->first.size()))
      best = &entry;
  return best ? best->second : defaultReplyMode_;
}

ServerState::Response ServerState::answer(unsigned status, const std::string& contentType,
                                          std::string body, bool keepAliveAllowed,
                                          bool trickle) const {
  Response response;
  response.status = status;
  response.contentType = contentType;
  response.body = std::move(body);
  response.keepAliveAllowed = keepAliveAllowed;
  response.trickle = trickle;
  std::lock_guard lock(mu_);
  response.cookie = responseCookie_;
  response.delay = replyDelay_;
  response.trickleInterval = trickleInterval_;
  return response;
}

ServerState::Response ServerState::upgradeResponse(const RequestRecord& record,
                                                   const std::vector<std::string>& segments) const {
  std::optional<std::string> projectID;
  const char* channelProtocol = nullptr;
  if (segments.size() == 1 && segments[0] == "update") {
    channelProtocol = kGeneralProtocol;
  } else if (segments.size() == 3 && segments[0] == "projects" && segments[2] == "update") {
    channelProtocol = kProjectProtocol;
    projectID = segments[1];
    std::lock_guard lock(mu_);
    if (!projectWithID(*projectID)) channelProtocol = nullptr;
  }
  // A refused handshake closes the connection: the client asked for a WebSocket, not for a
  // conversation in HTTP.
  if (!channelProtocol) return answer(404, "text/html", kNotFoundPage, false, false);

  ProtocolMode mode;
  {
    std::lock_guard lock(mu_);
    mode = protocolMode_;
  }
  std::optional<std::string> answerProtocol;
  switch (mode) {
    case ProtocolMode::Normal: {
      const auto it = record.headers.find("sec-websocket-protocol");
      bool offered = false;
      if (it != record.headers.end())
        for (auto p : split(it->second, ',')) {
          p.erase(0, p.find_first_not_of(" \t"));
          p.erase(p.find_last_not_of(" \t") + 1);
          if (p == channelProtocol) offered = true;
        }
      if (!offered) return answer(400, "text/plain", "unsupported sub-protocol\n", false, false);
      answerProtocol = channelProtocol;
      break;
    }
    case ProtocolMode::Refuse:
      return answer(400, "text/plain", "unsupported sub-protocol\n", false, false);
    case ProtocolMode::Omit:
      break;
    case ProtocolMode::Other:
      answerProtocol = kOtherProtocol;
      break;
  }
  Response response;
  response.action = Response::Action::Upgrade;
  response.channelProjectID = std::move(projectID);
  response.channelPath = record.path;
  response.answerProtocol = std::move(answerProtocol);
  return response;
}

// ---- the REST endpoints -----------------------------------------------------------------------

ServerState::Reply ServerState::route(const RequestRecord& r, const std::vector<std::string>& seg) {
  const bool get = r.method == "GET";
  const bool put = r.method == "PUT";
  const auto n = seg.size();
  if (get && n == 1 && seg[0] == "version") {
    return jsonReply(json::object{{"version", version_}, {"build", build_}});
  }
  if (get && n == 1 && seg[0] == "authenticate") {
    std::lock_guard lock(mu_);
    return jsonReply(json::object{{"success", r.queryValue("password") == password_}});
  }
  if (get && n == 1 && seg[0] == "unlock") {
    std::lock_guard lock(mu_);
    if (r.queryValue("password") != password_)
      return jsonReply(json::object{{"success", false}, {"error", "Invalid password"}});
    return jsonReply(json::object{{"success", true}, {"token", randomToken()}});
  }
  if (n == 0 || seg[0] != "projects") return notFoundPage();
  if (get && n == 1) {
    std::lock_guard lock(mu_);
    const auto uids = r.queryValue("uids");
    if (!uids) return jsonReply(projectList_);
    json::array out;
    if (!uids->empty())
      for (const auto& id : split(*uids, ','))
        if (const auto* p = projectWithID(id)) out.push_back(*p);
    return jsonReply(std::move(out));
  }
  const std::string& projectID = seg[1];
  if (get && n == 2) {
    std::lock_guard lock(mu_);
    if (const auto* p = projectWithID(projectID)) return jsonReply(*p);
    return commandError("project not found", 404);
  }
  if (get && n == 3 && seg[2] == "items") {
    std::lock_guard lock(mu_);
    auto* p = projectWithID(projectID);
    if (!p) return commandError("project not found", 404);
    const auto* items = p->if_contains("items");
    return jsonReply(items && items->is_array() ? *items : json::array());
  }
  if (n == 4 && seg[2] == "items") {
    if (put) return putItemText(projectID, seg[3], r.queryValue("password"), r.body);
    if (!get) return notFoundPage();
    std::lock_guard lock(mu_);
    auto* p = projectWithID(projectID);
    if (!p) return commandError("project not found", 404);
    if (const auto* item = findItem(*p, seg[3])) return jsonReply(*item);
    return commandError("item not found", 404);
  }
  if (get && n == 3) return projectCommand(projectID, seg[2], r.queryValue("password"));
  return notFoundPage();
}

ServerState::Reply ServerState::projectCommand(const std::string& projectID,
                                               const std::string& action,
                                               const std::optional<std::string>& password) {
  static const std::map<std::string, std::string> kStatusOfAction = {
      {"play", "Playing"}, {"pause", "Paused"}, {"stop", "Stopped"}};
  std::string status;
  {
    std::lock_guard lock(mu_);
    auto* p = projectWithID(projectID);
    if (!p) return commandError("project not found", 404);
    const auto it = kStatusOfAction.find(action);
    if (it == kStatusOfAction.end()) return commandError("unknown action '" + action + "'", 400);
    if (password != password_) return commandError("Invalid password", 401);
    status = it->second;
    (*p)["status"] = status;
  }
  Reply reply = jsonReply(json::object{{"success", true}});
  reply.announcements.push_back(
      {projectID, projectPropertyMessage(json::object{{"status", status}})});
  return reply;
}

ServerState::Reply ServerState::putItemText(const std::string& projectID, const std::string& itemID,
                                            const std::optional<std::string>& password,
                                            const std::string& body) {
  json::string text;
  {
    std::lock_guard lock(mu_);
    auto* p = projectWithID(projectID);
    if (!p) return commandError("project not found", 404);
    auto* item = findItem(*p, itemID);
    if (!item) return commandError("item not found", 404);
    if (password != password_) return commandError("Invalid password", 401);
    boost::system::error_code ec;
    const auto parsed = json::parse(body, ec);
    const auto* o = ec ? nullptr : parsed.if_object();
    const auto* t = o ? stringAt(*o, "text") : nullptr;
    if (!t) return commandError("the body must be a JSON object with a string \"text\"", 400);
    const auto* type = stringAt(*item, "type");
    if (!type || *type != "textField") return commandError("item is not a text field", 400);
    text = *t;
    (*item)["text"] = text;
  }
  Reply reply = jsonReply(json::object{{"success", true}});
  reply.announcements.push_back(
      {projectID, itemPropertyMessage(itemID, json::object{{"text", text}})});
  return reply;
}

// ---- projects ---------------------------------------------------------------------------------

boost::json::array ServerState::projects() const {
  std::lock_guard lock(mu_);
  return projectList_;
}

std::optional<boost::json::object> ServerState::project(const std::string& uniqueID) const {
  std::lock_guard lock(mu_);
  if (const auto* p = projectWithID(uniqueID)) return *p;
  return std::nullopt;
}

void ServerState::setPassword(const std::string& password) {
  std::lock_guard lock(mu_);
  password_ = password;
}

std::optional<ServerState::Announcement> ServerState::addProject(
    const boost::json::object& record) {
  const auto* id = stringAt(record, "uniqueID");
  if (!id) return std::nullopt;
  const std::string uniqueID(*id);
  {
    std::lock_guard lock(mu_);
    if (auto* existing = projectWithID(uniqueID))
      *existing = record;
    else
      projectList_.push_back(record);
    projectIndexStale_ = true;
  }
  return Announcement{std::nullopt, generalMessage("insertion", {uniqueID})};
}

std::optional<ServerState::Announcement> ServerState::removeProject(const std::string& uniqueID) {
  {
    std::lock_guard lock(mu_);
    const auto it = std::find_if(projectList_.begin(), projectList_.end(),
                                 [&](const json::value& p) { return hasID(p, uniqueID); });
    if (it == projectList_.end()) return std::nullopt;
    projectList_.erase(it);
    projectIndexStale_ = true;
  }
  return Announcement{std::nullopt, generalMessage("removal", {uniqueID})};
}

std::optional<ServerState::Announcement> ServerState::replaceProject(
    const std::string& uniqueID, const boost::json::object& record) {
  {
    std::lock_guard lock(mu_);
    auto* existing = projectWithID(uniqueID);
    if (!existing) return std::nullopt;
    *existing = record;
    if (!stringAt(*existing, "uniqueID")) (*existing)["uniqueID"] = uniqueID;
    projectIndexStale_ = true;
  }
  return Announcement{std::nullopt, generalMessage("replacement", {uniqueID})};
}

std::optional<ServerState::Announcement> ServerState::setProjectPublished(
    const std::string& uniqueID, bool published) {
  {
    std::lock_guard lock(mu_);
    auto* p = projectWithID(uniqueID);
    if (!p) return std::nullopt;
    (*p)["published"] = published;
  }
  return Announcement{uniqueID, projectPropertyMessage(json::object{{"published", published}})};
}

std::optional<ServerState::Announcement> ServerState::setProjectStatus(const std::string& uniqueID,
                                                                       const std::string& status) {
  {
    std::lock_guard lock(mu_);
    auto* p = projectWithID(uniqueID);
    if (!p) return std::nullopt;
    (*p)["status"] = status;
  }
  return Announcement{uniqueID, projectPropertyMessage(json::object{{"status", status}})};
}

std::optional<ServerState::Announcement> ServerState::changeItem(
    const std::string& projectID, const std::string& itemID, const boost::json::object& changes) {
  {
    std::lock_guard lock(mu_);
    auto* p = projectWithID(projectID);
    if (!p) return std::nullopt;
    // An unknown item is still announced: clients must ignore changes of items they lack.
    if (auto* item = findItem(*p, itemID))
      for (const auto& [key, value] : changes) (*item)[key] = value;
  }
  return Announcement{projectID, itemPropertyMessage(itemID, changes)};
}

// ---- faults -----------------------------------------------------------------------------------

void ServerState::setProtocolMode(ProtocolMode mode) {
  std::lock_guard lock(mu_);
  protocolMode_ = mode;
}

void ServerState::setReplyMode(ReplyMode mode, const std::string& pathPrefix) {
  std::lock_guard lock(mu_);
  if (pathPrefix.empty()) {
    replyModes_.clear();
    defaultReplyMode_ = mode;
    return;
  }
  const auto it = std::find_if(replyModes_.begin(), replyModes_.end(),
                               [&](const auto& e) { return e.first == pathPrefix; });
  if (it != replyModes_.end())
    it->second = mode;
  else
    replyModes_.emplace_back(pathPrefix, mode);
}

void ServerState::setTrickleInterval(std::chrono::milliseconds interval) {
  std::lock_guard lock(mu_);
  trickleInterval_ = interval;
}

void ServerState::setReplyDelay(std::chrono::milliseconds delay) {
  std::lock_guard lock(mu_);
  replyDelay_ = delay;
}

void ServerState::setResponseCookie(const std::string& cookie) {
  std::lock_guard lock(mu_);
  responseCookie_ = cookie;
}

// ---- the request log --------------------------------------------------------------------------

std::vector<RequestRecord> ServerState::requestLog() const {
  std::lock_guard lock(mu_);
  return {log_.begin(), log_.end()};
}

std::size_t ServerState::countRequests(
    const std::function<bool(const RequestRecord&)>& pick) const {
  std::lock_guard lock(mu_);
  return static_cast<std::size_t>(std::count_if(log_.begin(), log_.end(), pick));
}

void ServerState::clearRequestLog() {
  std::lock_guard lock(mu_);
  log_.clear();
}

void ServerState::setRequestLogCapacity(std::size_t capacity) {
  std::deque<RequestRecord> dropped;  // freed outside the lock
  std::lock_guard lock(mu_);
  logCapacity_ = capacity;
  while (log_.size() > capacity) {
    dropped.push_back(std::move(log_.front()));
    log_.pop_front();
  }
}

}  // namespace didi::emulator
