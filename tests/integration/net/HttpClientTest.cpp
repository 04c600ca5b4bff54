// The HTTP client against the emulator on 127.0.0.1: what reaches the server (method, path,
// query, body, headers), cookies, status codes, transport errors and concurrency.
#include "net/HttpClient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <boost/json.hpp>

#include "cg3-emulator/CG3Emulator.h"

namespace {

using didi::Error;
using didi::emulator::CG3Emulator;
using didi::emulator::RequestRecord;
using didi::net::HttpClient;

// Lower-cases bytewise, so error descriptions and HTML can be searched without regard to case.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Each test starts a fresh emulator and a client with an empty cookie store.
class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.start()); }

  // Reports a bad URL as a test failure but still returns a string, so the caller's request fails
  // visibly instead of crashing.
  std::string url(const std::string& relative) {
    auto result = HttpClient::makeURL("127.0.0.1", server_.port(), relative);
    EXPECT_TRUE(result.has_value());
    return result.value_or("");
  }

  // The newest log entry; an empty log is flagged as a failure and yields an empty record.
  RequestRecord lastRequest() {
    const auto log = server_.requestLog();
    EXPECT_FALSE(log.empty());
    return log.empty() ? RequestRecord{} : log.back();
  }

  CG3Emulator server_;
  HttpClient client_;  // a client of its own: its own cookie store
};

TEST_F(HttpClientTest, GetReachesTheServerAsSentAndReturnsTheBody) {
  Error error;
  // The relative path is "version", with no leading slash; the target logged below has one.
  const auto response = client_.get(url("version"), &error);
  ASSERT_TRUE(response) << error.localizedDescription;
  EXPECT_EQ(response->statusCode, 200);
  const auto reply = boost::json::parse(response->body).as_object();
  EXPECT_EQ(reply.at("version").as_string(), "3.0.1");

  const auto request = lastRequest();
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.target, "/version");
  EXPECT_TRUE(request.body.empty());
  // Nothing of ours: no cache directives, no content headers, no cookies yet.
  for (const char* header : {"cache-control", "pragma", "content-type", "content-length", "expect",
                             "cookie", "user-agent"}) {
    EXPECT_EQ(request.headers.count(header), 0u) << header;
  }
}

TEST_F(HttpClientTest, PutSendsTheBodyExactlyWithoutContentTypeOrExpect) {
  std::string binary(1024 * 1024, '\0');
  // i*7 wraps modulo 256 in the cast, and 7 shares no factor with 256, so every byte value
  // appears, zero included; i = 37 gives 259, stored as 3.
  for (std::size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>(i * 7);
  const std::vector<std::string> bodies = {
      "", "{\n  \"text\" : \"Gr\xC3\xBC\xC3\x9F\xC3\xA8 & =\"\n}", binary};
  for (const auto& body : bodies) {
    server_.clearRequestLog();
    Error error;
    const auto response = client_.put(
        url("projects/p1/items/i1?password=" + HttpClient::escape("a b")), body, &error);
    ASSERT_TRUE(response) << error.localizedDescription;
    // The client hands back the 404 reply as a response rather than as a failure.
    EXPECT_EQ(response->statusCode, 404);  // no such project: handed back, not judged

    const auto request = lastRequest();
    EXPECT_EQ(request.method, "PUT");
    EXPECT_EQ(request.path, "projects/p1/items/i1");
    EXPECT_EQ(request.queryValue("password"), "a b");
    EXPECT_EQ(request.body.size(), body.size());
    // Compared through == so that a failure prints a short message rather than the megabyte body.
    EXPECT_TRUE(request.body == body) << "body of " << body.size() << " bytes arrived altered";
    EXPECT_EQ(request.headers.count("content-type"), 0u) << body.size();
    EXPECT_EQ(request.headers.count("expect"), 0u) << body.size();
  }
}

// libcurl asks for "100-continue" only above 1 MB, and would then wait for the server's go-ahead.
TEST_F(HttpClientTest, PutAboveOneMegabyteSendsNoExpectHeaderAndTheWholeBody) {
  // 1.5 MiB (1572864 bytes), ending in 'y' so that a body cut short differs at its end.
  std::string body(3 * 1024 * 1024 / 2, 'x');
  body.back() = 'y';
  Error error;
  const auto response = client_.put(url("projects/p/items/i"), body, &error);
  ASSERT_TRUE(response) << error.localizedDescription;
  const auto request = lastRequest();
  EXPECT_EQ(request.headers.count("expect"), 0u);
  EXPECT_EQ(request.headers.count("content-type"), 0u);
  EXPECT_TRUE(request.body == body) << "body of " << request.body.size() << " bytes";
}

TEST_F(HttpClientTest, CookiesFromGetRepliesGoBackWithGetsButNeverWithPuts) {
  server_.setResponseCookie("session=abc123; Path=/");
  ASSERT_TRUE(client_.get(url("version")));
  // Switched off so that the next GET's cookie can only come from the client's store.
  server_.setResponseCookie("");

  ASSERT_TRUE(client_.get(url("version")));
  // Only name=value is sent back; attributes such as Path are dropped.
  EXPECT_EQ(lastRequest().headers["cookie"], "session=abc123");

  ASSERT_TRUE(client_.put(url("projects/p/items/i"), "{}"));
  EXPECT_EQ(lastRequest().headers.count("cookie"), 0u) << "a PUT sent the stored cookie";

  // A cookie set on a PUT reply is not stored either.
  server_.setResponseCookie("fromput=1; Path=/");
  ASSERT_TRUE(client_.put(url("projects/p/items/i"), "{}"));
  server_.setResponseCookie("");
  ASSERT_TRUE(client_.get(url("version")));
  EXPECT_EQ(lastRequest().headers["cookie"], "session=abc123");
}

TEST_F(HttpClientTest, ErrorStatusAndHtmlBodyAreHandedBackNotJudged) {
  server_.setReplyMode(didi::emulator::ReplyMode::HtmlError);
  // Filled with sentinel values; a code still at 42 shows the client left the error untouched.
  Error error{"untouched", 42, "untouched"};
  const auto response = client_.get(url("projects"), &error);
  ASSERT_TRUE(response);
  EXPECT_EQ(response->statusCode, 404);
  EXPECT_NE(lower(response->body).find("<html"), std::string::npos) << response->body;
  EXPECT_EQ(error.code, 42) << "a reply with an error status was reported as a failure";
}

// Percent-encoding of values that would change the request if inserted as they are.
TEST_F(HttpClientTest, EscapedHostileValuesReachTheServerUnchanged) {
  const std::vector<std::string> values = {"a b",       "a&b=c",    "x/y",  "q?r",
                                           "frag#ment", "100%",     "%41",  "+plus+",
                                           "semi;",     "\"quote'", "\x01", "gr\xC3\xBC\xC3\x9F",
                                           "~-._",      "[::1]@h",  ""};
  // For each value, escaped in both path and query, the server must decode exactly the original;
  // the empty value gives "projects//play" and an empty password.
  for (const auto& value : values) {
    const std::string relative =
        "projects/" + HttpClient::escape(value) + "/play?password=" + HttpClient::escape(value);
    Error error;
    ASSERT_TRUE(client_.get(url(relative), &error)) << error.localizedDescription;
    const auto request = lastRequest();
    EXPECT_EQ(request.path, "projects/" + value + "/play") << request.target;
    EXPECT_EQ(request.queryValue("password"), value) << request.target;
    // Exactly one query key: an escaped "&" or "=" must not split the value into more keys.
    ASSERT_EQ(request.query.size(), 1u) << request.target;
  }
  EXPECT_EQ(HttpClient::escape("AZaz09-._~"), "AZaz09-._~");
  // Reserved characters become "%" plus two upper-case hex digits.
  EXPECT_EQ(HttpClient::escape(" /?#&=%+"), "%20%2F%3F%23%26%3D%25%2B");
}

TEST(HttpClientErrors, TransportFailuresNameTheFailureButNeverTheURL) {
  const std::string password = "s3cr3t-Pa55";
  const std::string relative = "projects/show/play?password=" + password;
  CG3Emulator stopped;
  ASSERT_TRUE(stopped.start());
  // The port of an emulator started and then stopped, so no emulator listens there.
  const int closedPort = stopped.port();
  stopped.stop();

  struct Case {
    std::string name;
    std::string host;
    std::string expectedWord;  // in the description, lower case
  };
  // Names ending in ".invalid" do not resolve, so the second case always fails at name lookup.
  const std::vector<Case> cases = {
      {"refused", "127.0.0.1", "refused"},
      {"unknown host", "no-such-host.invalid", "host"},
  };
  HttpClient client;
  for (const auto& c : cases) {
    const auto url = HttpClient::makeURL(c.host, closedPort, relative);
    ASSERT_TRUE(url) << c.name;
    Error error;
    EXPECT_FALSE(client.get(*url, &error)) << c.name;
    // The same error is reused, so the checks below describe the PUT's failure.
    EXPECT_FALSE(client.put(*url, "{}", &error)) << c.name;
    EXPECT_EQ(error.domain, didi::kHTTPErrorDomain) << c.name;
    EXPECT_NE(lower(error.localizedDescription).find(c.expectedWord), std::string::npos)
        << c.name << ": " << error.localizedDescription;
    // The description must leave out the password, the path and the scheme, so the URL cannot
    // appear in it.
    EXPECT_EQ(error.localizedDescription.find(password), std::string::npos) << c.name;
    EXPECT_EQ(error.localizedDescription.find("projects/show"), std::string::npos) << c.name;
    EXPECT_EQ(error.localizedDescription.find("http:"), std::string::npos) << c.name;
  }
}

TEST(HttpClientErrors, MakeURLRefusesHostsThatWouldChangeTheURL) {
  const std::string password = "s3cr3t-Pa55";
  const std::string relative = "version?password=" + password;
  for (const std::string host :
       {"", "a/b", "a?b", "a#b", "user@host", "a b", "host:80", "a\\b", "[not-ipv6]", "[::1",
        "h\r\nX-Injected: 1", "-leadingdash", "a..b", "%61"}) {
    Error error;
    EXPECT_FALSE(HttpClient::makeURL(host, 2001, relative, &error)) << host;
    EXPECT_EQ(error.domain, didi::kHTTPErrorDomain) << host;
    EXPECT_FALSE(error.localizedDescription.empty()) << host;
    EXPECT_EQ(error.localizedDescription.find(password), std::string::npos) << host;
  }
  for (const int port : {0, -1, 65536}) {
    EXPECT_FALSE(HttpClient::makeURL("127.0.0.1", port, "version")) << port;
  }
  // The relative part must already be encoded; a raw space is refused.
  EXPECT_FALSE(HttpClient::makeURL("127.0.0.1", 2001, "not encoded")) << "a space in the path";

  EXPECT_EQ(HttpClient::makeURL("cg-host", 2001, "projects"), "http://cg-host:2001/projects");
  EXPECT_EQ(HttpClient::makeURL("10.0.0.7", 80, ""), "http://10.0.0.7:80/");
  EXPECT_EQ(HttpClient::makeURL("[::1]", 2001, "version"), "http://[::1]:2001/version");
  // A bare IPv6 address gets brackets; an empty relative part becomes "/".
  EXPECT_EQ(HttpClient::makeURL("::1", 2001, "version"), "http://[::1]:2001/version");
}

// 12 threads send 40 GETs each through one shared client, 480 in all; each asks for p((t+r) mod 8)
// and checks that the reply's uniqueID matches, so a reply given to the wrong request shows up as
// a mismatch.
TEST(HttpClientThreads, ManyThreadsAtOnceEachGetTheirOwnReply) {
  constexpr int kProjects = 8, kThreads = 12, kRequestsPerThread = 40;
  boost::json::array projects;
  for (int i = 0; i < kProjects; ++i) {
    projects.push_back(boost::json::object{{"uniqueID", "p" + std::to_string(i)},
                                           {"name", "Project " + std::to_string(i)},
                                           {"status", "Stopped"},
                                           {"published", true},
                                           {"items", boost::json::array{}}});
  }
  CG3Emulator::Options options;
  options.fixture = boost::json::value(boost::json::object{{"projects", projects}});
  CG3Emulator server(options);
  ASSERT_TRUE(server.start());

  HttpClient client;
  std::atomic<int> mismatches{0}, failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int r = 0; r < kRequestsPerThread; ++r) {
        const std::string id = "p" + std::to_string((t + r) % kProjects);
        const auto response =
            client.get(*HttpClient::makeURL("127.0.0.1", server.port(), "projects/" + id));
        if (!response) {
          ++failures;
          continue;
        }
        boost::system::error_code ec;
        const auto value = boost::json::parse(response->body, ec);
        // A reply that is not JSON, not an object, or for another project counts as a mismatch.
        if (ec || !value.is_object() || value.as_object().at("uniqueID") != id.c_str()) {
          ++mismatches;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(mismatches.load(), 0) << "a reply reached the wrong request";
  // Every one of the 480 requests reached the server and was logged once.
  EXPECT_EQ(server.requestLog().size(), static_cast<std::size_t>(kThreads * kRequestsPerThread));
}

}  // namespace
