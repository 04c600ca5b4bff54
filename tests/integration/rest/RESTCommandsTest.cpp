// The REST request layer against the CG server emulator on 127.0.0.1: what each endpoint
// operation puts on the wire (as the server decodes it), how replies of the wrong shape and
// transport failures come back, and that outside values — IDs and passwords holding URL
// delimiters — reach the server exactly and never leak into log or error text.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "cg3-emulator/CG3Emulator.h"
#include "client/RESTCommands.h"
#include "model/CGProject.h"
#include "net/HttpClient.h"
#include "platform/JsonText.h"
#include "support/ConsoleCapture.h"

namespace {

using Query = std::vector<std::pair<std::string, std::string>>;

// Every URL delimiter, a percent sign, a plus and non-ASCII text: inserted unencoded, each of
// these would cut the value short, change the path, or reach the server altered.
const std::string kPassword = "pa ss/?&#%=+\xC3\xA9\"";
const std::string kHostileID = "p 1/?&#%=+\xC3\xA9";
const std::string kHostileItemID = "i 1/?&#%\xC3\xA9";

// Builds the emulator's show as four projects in this order: p1, p2, nostatus, then the one under
// kHostileID. The raw text holds the first three: p1 has three items, of which i2 is unpublished
// and i3 is an image; p2 is unpublished and Playing; nostatus has no "status" key, which the
// status refresh test checks as a precondition. The endpoint cases count on these numbers: "4
// records" for the projects list and "3 records" for p1's items.
boost::json::value fixture() {
  boost::json::object hostile{
      {"uniqueID", kHostileID},
      {"displayName", "Odd One"},
      {"status", "Stopped"},
      {"published", true},
      {"items", boost::json::array{boost::json::object{{"uniqueID", kHostileItemID},
                                                       {"displayName", "Odd Field"},
                                                       {"type", "textField"},
                                                       {"published", true}}}}};
  // The hostile project is appended after this parse, so it becomes the fourth and last record.
  auto value = boost::json::parse(R"({"projects":[
    {"uniqueID":"p1","displayName":"Show One","status":"Stopped","published":true,"items":[
      {"uniqueID":"i1","displayName":"Title","type":"textField","published":true,
       "defaultValue":"d","text":"t"},
      {"uniqueID":"i2","displayName":"Hidden","type":"textField","published":false},
      {"uniqueID":"i3","displayName":"Logo","type":"image","published":true}]},
    {"uniqueID":"p2","displayName":"Show Two","status":"Playing","published":false,"items":[]},
    {"uniqueID":"nostatus","displayName":"No Status","published":true,"items":[]}]})");
  value.as_object()["projects"].as_array().push_back(std::move(hostile));
  return value;
}

// The base class takes a callable that yields the settings. This one captures host, port and
// password once, by value, and returns the same Settings on every call.
class EmulatorREST : public RESTCommands {
 public:
  EmulatorREST(std::string host, std::int32_t port, std::string password)
      : RESTCommands([settings = Settings{std::move(host), port, std::move(password)}] {
          return settings;
        }) {}
};

// The password counts as mentioned in either form: raw, or escaped the way HttpClient puts it into
// a URL. A leak through a logged URL would show only the escaped form.
bool mentionsPassword(const std::string& text) {
  return text.find(kPassword) != std::string::npos ||
         text.find(didi::net::HttpClient::escape(kPassword)) != std::string::npos;
}

// A sentinel error with values no real failure would produce. Tests assign it before a call and
// compare it afterwards, to prove the call left its error argument unwritten.
const didi::Error kUntouched{"untouched", 4242, "must stay as it was"};

// Each test gets a fresh emulator with the fixture and password, on whatever port it reports. The
// client points at it, so no request log or reply mode carries over from one test to another.
class RESTCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    didi::emulator::CG3Emulator::Options options;
    options.password = kPassword;
    options.fixture = fixture();
    emulator_ = std::make_unique<didi::emulator::CG3Emulator>(std::move(options));
    didi::Error error;
    // SetUp stops the test here if the emulator cannot listen, rather than letting every later
    // request fail as a transport error.
    ASSERT_TRUE(emulator_->start(&error)) << error.localizedDescription;
    rest_ = std::make_unique<EmulatorREST>("127.0.0.1", emulator_->port(), kPassword);
  }
  void TearDown() override {
    // Every test also checks the no-leak rule for logging: no console line captured during it may
    // hold the password in either form.
    for (const auto& line : console_.lines()) {
      EXPECT_FALSE(mentionsPassword(line)) << "password in console line: " << line;
    }
  }

  // The one request the last operation made, as the server decoded it.
  didi::emulator::RequestRecord onlyRequest() const {
    // Each operation under test must make exactly one request. When the log is empty, a default
    // record is returned, so the caller's field comparisons fail instead of reading from an empty
    // vector.
    const auto log = emulator_->requestLog();
    EXPECT_EQ(log.size(), 1u);
    return log.empty() ? didi::emulator::RequestRecord{} : log.back();
  }

  // A transport failure is expected in the HTTP domain, with a readable description that still
  // must not carry the password.
  void expectTransportError(const didi::Error& error) {
    EXPECT_EQ(error.domain, didi::kHTTPErrorDomain);
    EXPECT_FALSE(error.localizedDescription.empty());
    EXPECT_FALSE(mentionsPassword(error.localizedDescription)) << error.localizedDescription;
  }

  ConsoleCapture console_;
  std::unique_ptr<didi::emulator::CG3Emulator> emulator_;
  std::unique_ptr<EmulatorREST> rest_;
};

// Joins the projects' uniqueIDs with commas, writing "?" for a project without one. For example,
// p2, the hostile project and p1 give "p2,<hostile ID>,p1".
std::string ids(const std::vector<std::shared_ptr<CGProject>>& projects) {
  std::string out;
  for (const auto& p : projects) out += (out.empty() ? "" : ",") + p->uniqueID().value_or("?");
  return out;
}

// Serializes the reply, or gives "none" when there was none, so a missing reply and an empty
// object compare differently.
std::string text(const std::optional<boost::json::object>& o) {
  return o ? boost::json::serialize(*o) : "none";
}

// Separates the three outcomes: no reply ("none"), a reply without a string uniqueID ("no
// uniqueID"), or the ID itself.
std::string uniqueIDOf(const std::optional<boost::json::object>& o) {
  if (!o) return "none";
  const auto* id = o->if_contains("uniqueID");
  return id && id->is_string() ? std::string(id->get_string()) : "no uniqueID";
}

// ---- what each endpoint puts on the wire -------------------------------------------------------

struct EndpointCase {
  const char* operation;
  // Runs the operation on the client and returns a short string, which is compared with
  // expectedResult.
  std::function<std::string(const RESTCommands&)> call;  // a summary of the result
  std::string expectedResult;
  std::string method;
  // The path as the server routes it after percent-decoding, so the hostile IDs appear here
  // unescaped and whole.
  std::string path;  // decoded, as the server routes it
  Query query;       // decoded
  // Must equal the received body byte for byte; it is empty for the GETs, and for the PUTs it is
  // prettyPrintJSON of kTextBody.
  std::string body;
};

// Text with non-ASCII bytes, an ampersand and quotes, which must reach the server unchanged inside
// the JSON body.
const boost::json::value kTextBody = boost::json::object{{"text", "Hello \xC3\xA9 & \"you\""}};

std::vector<EndpointCase> endpointCases() {
  using R = const RESTCommands&;
  // Builds projects/<project>/<action>?password=…, the form used for play and stop commands.
  const auto command = [](const std::string& project, const std::string& action) {
    return RESTCommands::relativeURL({"projects", project, action}, {{"password", kPassword}});
  };
  // Sums up a PUT as "<status> <reply>", for example "200 {\"success\":true}", or "0 none" when no
  // reply came back.
  const auto put = [](R r, const std::string& project, const std::string& item) {
    long status = 0;
    auto reply = r.putObject(
        kTextBody,
        RESTCommands::relativeURL({"projects", project, "items", item}, {{"password", kPassword}}),
        &status);
    return std::to_string(status) + " " + (reply ? boost::json::serialize(*reply) : "none");
  };
  return {
      {"version",
       [](R r) { return text(r.JSONDictionaryAtRelativeURL("version")); },
       R"({"version":"3.0.1","build":187})",
       "GET",
       "version",
       {},
       ""},
      {"authenticate",
       [](R r) {
         // Uses the password the client was built with, which is why the expected query holds
         // kPassword.
         return text(r.JSONDictionaryAtRelativeURL(
             RESTCommands::relativeURL({"authenticate"}, {{"password", r.password()}})));
       },
       R"({"success":true})",
       "GET",
       "authenticate",
       {{"password", kPassword}},
       ""},
      {"unlock with the given password",
       [](R r) {
         // An unescaped '&' would split this value into two query parameters. The server must
         // receive the whole literal and reject it as the wrong password.
         return text(r.JSONDictionaryAtRelativeURL(
             RESTCommands::relativeURL({"unlock"}, {{"password", "wrong & pw"}})));
       },
       R"({"success":false,"error":"Invalid password"})",
       "GET",
       "unlock",
       {{"password", "wrong & pw"}},
       ""},
      {"projects",
       [](R r) {
         // Counts the raw records, so the unpublished p2 counts too and the total is four.
         auto list = r.JSONArrayAtRelativeURL("projects");
         return list ? std::to_string(list->size()) + " records" : "none";
       },
       "4 records",
       "GET",
       "projects",
       {},
       ""},
      {"getProjectsWithUniqueIDs",
       [](R r) {
         // The result must keep the order given in the argument, hostile ID included.
         return ids(r.getProjectsWithUniqueIDs({"p2", kHostileID, "p1"}));
       },
       "p2," + kHostileID + ",p1",
       "GET",
       "projects",
       {{"uids", "p2," + kHostileID + ",p1"}},
       ""},
      {"getProjectDictWithUniqueID",
       [](R r) { return uniqueIDOf(r.getProjectDictWithUniqueID("p1")); },
       "p1",
       "GET",
       "projects/p1",
       {},
       ""},
      {"getProjectDictWithUniqueID, hostile ID",
       [](R r) { return uniqueIDOf(r.getProjectDictWithUniqueID(kHostileID)); },
       kHostileID,
       "GET",
       "projects/" + kHostileID,
       {},
       ""},
      {"getItemsDictionariesForProjectWithUniqueID",
       [](R r) {
         // Raw item records are not filtered: the unpublished i2 and the image i3 count, giving
         // three.
         auto list = r.getItemsDictionariesForProjectWithUniqueID("p1");
         return list ? std::to_string(list->size()) + " records" : "none";
       },
       "3 records",
       "GET",
       "projects/p1/items",
       {},
       ""},
      {"getItemDictWithUniqueID",
       [](R r) { return uniqueIDOf(r.getItemDictWithUniqueID("i1", "p1")); },
       "i1",
       "GET",
       "projects/p1/items/i1",
       {},
       ""},
      {"getItemDictWithUniqueID, hostile IDs",
       [](R r) { return uniqueIDOf(r.getItemDictWithUniqueID(kHostileItemID, kHostileID)); },
       kHostileItemID,
       "GET",
       "projects/" + kHostileID + "/items/" + kHostileItemID,
       {},
       ""},
      {"project command",
       [=](R r) { return text(r.JSONDictionaryAtRelativeURL(command("p1", "play"))); },
       R"({"success":true})",
       "GET",
       "projects/p1/play",
       {{"password", kPassword}},
       ""},
      {"project command, hostile ID",
       [=](R r) { return text(r.JSONDictionaryAtRelativeURL(command(kHostileID, "stop"))); },
       R"({"success":true})",
       "GET",
       "projects/" + kHostileID + "/stop",
       {{"password", kPassword}},
       ""},
      {"text PUT",
       [=](R r) { return put(r, "p1", "i1"); },
       R"(200 {"success":true})",
       "PUT",
       "projects/p1/items/i1",
       {{"password", kPassword}},
       didi::prettyPrintJSON(kTextBody)},
      {"text PUT, hostile IDs",
       [=](R r) { return put(r, kHostileID, kHostileItemID); },
       R"(200 {"success":true})",
       "PUT",
       "projects/" + kHostileID + "/items/" + kHostileItemID,
       {{"password", kPassword}},
       didi::prettyPrintJSON(kTextBody)},
  };
}

TEST_F(RESTCommandsTest, EachEndpointSendsItsMethodPathQueryAndBodyExactly) {
  // Clearing the log before each case makes onlyRequest see just that case's request.
  for (const auto& c : endpointCases()) {
    SCOPED_TRACE(c.operation);
    emulator_->clearRequestLog();
    EXPECT_EQ(c.call(*rest_), c.expectedResult);
    const auto request = onlyRequest();
    EXPECT_EQ(request.method, c.method);
    EXPECT_EQ(request.path, c.path);
    EXPECT_EQ(request.query, c.query);
    EXPECT_EQ(request.body, c.body);
    // No case may send a Content-Type header.
    EXPECT_EQ(request.headers.count("content-type"), 0u) << "no Content-Type of our own";
  }
}

// The commas between IDs stay literal, while each ID is escaped on its own: "a b" becomes a%20b
// and "c&d" becomes c%26d.
TEST_F(RESTCommandsTest, UniqueIDsAreJoinedWithLiteralCommaAndEachIDEscaped) {
  rest_->getProjectsWithUniqueIDs({"a1", "b2"});
  EXPECT_EQ(onlyRequest().target, "/projects?uids=a1,b2");
  emulator_->clearRequestLog();
  rest_->getProjectsWithUniqueIDs({"a b", "c&d"});
  EXPECT_EQ(onlyRequest().target, "/projects?uids=a%20b,c%26d");
}

// A '/' inside a segment becomes %2F, so "a b/c" stays one segment. In the query, '&', '=' and '#'
// are escaped, an empty value keeps its '=', and a URL without query parameters gets no '?'.
TEST_F(RESTCommandsTest, RelativeURLEscapesEverySegmentAndQueryPart) {
  EXPECT_EQ(RESTCommands::relativeURL({"projects", "a b/c", "play"}, {{"password", "x&y=z#"}}),
            "projects/a%20b%2Fc/play?password=x%26y%3Dz%23");
  EXPECT_EQ(RESTCommands::relativeURL({"projects"}, {{"a", "1"}, {"b c", ""}}),
            "projects?a=1&b%20c=");
  EXPECT_EQ(RESTCommands::relativeURL({"version"}), "version");
}

TEST_F(RESTCommandsTest, ProjectsByUniqueIDFollowReplyOrderAndSkipNothing) {
  // Fetches the same list raw to learn the order in which the server itself returns these records.
  const auto raw = rest_->fetchDataAtRelativeURL("projects?uids=nostatus,p1,p2");
  ASSERT_TRUE(raw);
  const auto reply = boost::json::parse(*raw);
  std::string replyOrder;
  for (const auto& record : reply.as_array()) {
    replyOrder += (replyOrder.empty() ? "" : ",") +
                  std::string(record.as_object().at("uniqueID").as_string());
  }
  const auto projects = rest_->getProjectsWithUniqueIDs({"nostatus", "p1", "p2"});
  // The projects follow the order of the reply, not the order of the argument.
  EXPECT_EQ(ids(projects), replyOrder);
  ASSERT_EQ(projects.size(), 3u);
  EXPECT_TRUE(projects[1]->publishedItems()->empty()) << "records come without items";
  // The name is the display name "Show One" with its space replaced by an underscore.
  EXPECT_EQ(projects[1]->name(), "Show_One");
}

// ---- replies of the wrong shape ----------------------------------------------------------------

TEST_F(RESTCommandsTest, HtmlErrorPageIsReturnedAsBytesButTypedGetFailsWithDecodeError) {
  emulator_->setReplyMode(didi::emulator::ReplyMode::HtmlError, "projects");
  didi::Error error = kUntouched;
  // A raw fetch returns whatever body arrived, HTML included, and does not set the error.
  const auto body = rest_->fetchDataAtRelativeURL("projects/p1", &error);
  ASSERT_TRUE(body) << "the status code must not be judged";
  EXPECT_FALSE(body->empty());
  EXPECT_EQ(error, kUntouched);

  // The typed getters parse the body, so the HTML page makes them fail with a JSON decode error.
  EXPECT_FALSE(rest_->getProjectDictWithUniqueID("p1", &error));
  EXPECT_EQ(error.domain, didi::kJSONErrorDomain);
  error = kUntouched;
  EXPECT_FALSE(rest_->getItemsDictionariesForProjectWithUniqueID("p1", &error));
  EXPECT_EQ(error.domain, didi::kJSONErrorDomain);
}

TEST_F(RESTCommandsTest, JSONOfOtherKindGivesNoneAndLeavesErrorUntouched) {
  // The reply is valid JSON of the wrong kind. The typed getters give none without touching the
  // error, and the project list comes back empty.
  emulator_->setReplyMode(didi::emulator::ReplyMode::WrongKind, "projects");
  didi::Error error = kUntouched;
  EXPECT_FALSE(rest_->getProjectDictWithUniqueID("p1", &error));
  EXPECT_FALSE(rest_->getItemDictWithUniqueID("i1", "p1", &error));
  EXPECT_FALSE(rest_->getItemsDictionariesForProjectWithUniqueID("p1", &error));
  EXPECT_FALSE(rest_->JSONArrayAtRelativeURL("projects", &error));
  EXPECT_EQ(error, kUntouched);
  EXPECT_TRUE(rest_->getProjectsWithUniqueIDs({"p1"}).empty());
}

TEST_F(RESTCommandsTest, PutAcceptsReplyOfAnyJSONKind) {
  // A PUT returns the parsed reply whatever its kind; in this mode it is an array.
  emulator_->setReplyMode(didi::emulator::ReplyMode::WrongKind, "projects");
  long status = 0;
  didi::Error error = kUntouched;
  const auto reply = rest_->putObject(
      kTextBody,
      RESTCommands::relativeURL({"projects", "p1", "items", "i1"}, {{"password", kPassword}}),
      &status, &error);
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->is_array()) << boost::json::serialize(*reply);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(error, kUntouched);
}

TEST_F(RESTCommandsTest, MalformedJSONGivesNoneWithDecodeErrorForGetsAndPut) {
  // No path argument is given here, so the malformed reply applies to every request, PUT included.
  emulator_->setReplyMode(didi::emulator::ReplyMode::MalformedJSON);
  didi::Error error;
  EXPECT_FALSE(rest_->JSONDictionaryAtRelativeURL("version", &error));
  EXPECT_EQ(error.domain, didi::kJSONErrorDomain);
  error = {};
  EXPECT_FALSE(rest_->JSONArrayAtRelativeURL("projects", &error));
  EXPECT_EQ(error.domain, didi::kJSONErrorDomain);
  EXPECT_TRUE(rest_->getProjectsWithUniqueIDs({"p1", "p2"}).empty());

  error = {};
  long status = 0;
  EXPECT_FALSE(rest_->putObject(
      kTextBody,
      RESTCommands::relativeURL({"projects", "p1", "items", "i1"}, {{"password", kPassword}}),
      &status, &error));
  EXPECT_EQ(error.domain, didi::kJSONErrorDomain);
  // The status is still reported for a reply that arrived but could not be parsed.
  EXPECT_EQ(status, 200) << "the status of a reply that came must be handed back";
  EXPECT_FALSE(mentionsPassword(error.localizedDescription));
}

// ---- record refreshes --------------------------------------------------------------------------

TEST_F(RESTCommandsTest, StatusRefreshTakesReplyStatusAndClearsItWhenReplyHasNone) {
  ASSERT_TRUE(emulator_->project("nostatus"));
  ASSERT_FALSE(emulator_->project("nostatus")->contains("status")) << "fixture precondition";

  // The project starts with only its ID set, so its status can come only from the refresh.
  auto project = CGProject::create();
  project->setUniqueID("p2");
  rest_->updatePlaybackStatusForProject(*project);
  EXPECT_EQ(project->statusString(), "Playing");

  // The same object is refreshed again: this reply has no status, so the earlier "Playing" is
  // cleared rather than kept.
  project->setUniqueID("nostatus");
  rest_->updatePlaybackStatusForProject(*project);
  EXPECT_EQ(project->statusString(), std::nullopt);
}

TEST_F(RESTCommandsTest, FailedRefreshesLeaveProjectUnchanged) {
  auto project = CGProject::create();
  project->setUniqueID("p1");
  project->setStatusString("Paused");
  project->setItemsDictionaries(
      boost::json::parse(R"([{"uniqueID":"kept","published":true}])").as_array());
  // A snapshot of the items, compared at the end to show that none of the failed refreshes
  // replaced them.
  const auto items = project->publishedItems();

  emulator_->setReplyMode(didi::emulator::ReplyMode::HtmlError, "projects");
  rest_->updatePlaybackStatusForProject(*project);
  rest_->updateItemsForProject(*project);
  emulator_->setReplyMode(didi::emulator::ReplyMode::WrongKind, "projects");
  rest_->updatePlaybackStatusForProject(*project);
  rest_->updateItemsForProject(*project);
  // The mode is set back to Normal before stopping, so the last pair of refreshes fails only
  // through the refused connection.
  emulator_->setReplyMode(didi::emulator::ReplyMode::Normal);
  emulator_->stop();
  rest_->updatePlaybackStatusForProject(*project);
  rest_->updateItemsForProject(*project);

  EXPECT_EQ(project->statusString(), "Paused");
  EXPECT_EQ(project->publishedItems(), items);
}

TEST_F(RESTCommandsTest, ItemRefreshKeepsPublishedItemsInServerOrder) {
  auto project = CGProject::create();
  project->setUniqueID("p1");
  rest_->updateItemsForProject(*project);
  const auto items = project->publishedItems();
  // The unpublished i2 is dropped, leaving i1 and then i3 in the server's order.
  ASSERT_EQ(items->size(), 2u);
  EXPECT_EQ((*items)[0]->uniqueID(), "i1");
  EXPECT_EQ((*items)[1]->uniqueID(), "i3");
  EXPECT_TRUE((*items)[0]->isTextField());
}

// ---- transport failures ------------------------------------------------------------------------

TEST_F(RESTCommandsTest, RefusedConnectionGivesNoneWithTransportErrorWithoutPassword) {
  emulator_->stop();
  didi::Error error;
  EXPECT_FALSE(rest_->fetchDataAtRelativeURL(
      RESTCommands::relativeURL({"authenticate"}, {{"password", kPassword}}), &error));
  expectTransportError(error);

  error = {};
  // -1 is a sentinel: with no reply there is no status, so putObject must leave it as it is.
  long status = -1;
  EXPECT_FALSE(rest_->putObject(
      kTextBody,
      RESTCommands::relativeURL({"projects", "p1", "items", "i1"}, {{"password", kPassword}}),
      &status, &error));
  expectTransportError(error);
  EXPECT_EQ(status, -1) << "no reply, so no status";

  // A transport failure gives an empty list rather than an error.
  EXPECT_TRUE(rest_->getProjectsWithUniqueIDs({"p1"}).empty());
}

TEST_F(RESTCommandsTest, InvalidHostNameFailsLikeTransportFailure) {
  // A host name with a space and URL delimiters fails like an unreachable server; the empty
  // request log shows that nothing reached the emulator.
  EmulatorREST bad("not a host/?", emulator_->port(), kPassword);
  didi::Error error;
  EXPECT_FALSE(bad.JSONDictionaryAtRelativeURL(
      RESTCommands::relativeURL({"authenticate"}, {{"password", kPassword}}), &error));
  expectTransportError(error);
  EXPECT_TRUE(emulator_->requestLog().empty());
}

// ---- slow replies ------------------------------------------------------------------------------

// The delay makes each reply take at least 600 ms, so the line is due whatever the machine's
// speed; the line names the endpoint's path, never its query with the password.
TEST_F(RESTCommandsTest, ReplySlowerThanHalfASecondGetsOneConsoleLineWithPathAndNoQuery) {
  // Each reply takes at least 600 ms, over the half-second threshold.
  emulator_->setReplyDelay(std::chrono::milliseconds(600));
  EXPECT_TRUE(rest_->JSONDictionaryAtRelativeURL(
      RESTCommands::relativeURL({"projects", kHostileID, "play"}, {{"password", kPassword}})));
  long status = 0;
  EXPECT_TRUE(rest_->putObject(
      kTextBody,
      RESTCommands::relativeURL({"projects", "p1", "items", "i1"}, {{"password", kPassword}}),
      &status));
  // The slow-reply line names the path in its escaped form, so the expected text escapes the ID
  // the same way.
  const std::string encodedID = didi::net::HttpClient::escape(kHostileID);
  EXPECT_EQ(
      console_.count("Slow reply from the CG server: GET /projects/" + encodedID + "/play took "),
      1u);
  EXPECT_EQ(console_.count("Slow reply from the CG server: PUT /projects/p1/items/i1 took "), 1u);
  for (const auto& line : console_.lines()) {
    if (line.find("Slow reply") == std::string::npos) continue;
    // The line stops at the path: no '?' and no "password", so the query never appears.
    EXPECT_EQ(line.find('?'), std::string::npos) << line;
    EXPECT_EQ(line.find("password"), std::string::npos) << line;
  }
}

// ---- no shared state ---------------------------------------------------------------------------

TEST_F(RESTCommandsTest, ConcurrentCallersEachGetTheirOwnReply) {
  // Four threads each ask 15 times for their own project. A reply carrying another project's ID
  // would count as a mismatch.
  const std::vector<std::string> projectIDs{"p1", "p2", "nostatus", kHostileID};
  std::vector<std::thread> threads;
  std::vector<int> mismatches(projectIDs.size(), 0);
  for (std::size_t t = 0; t < projectIDs.size(); ++t) {
    // Each thread writes only its own slot of mismatches, so the counting needs no lock.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 15; ++i) {
        if (uniqueIDOf(rest_->getProjectDictWithUniqueID(projectIDs[t])) != projectIDs[t]) {
          ++mismatches[t];
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches, std::vector<int>(projectIDs.size(), 0));
}

}  // namespace
