#pragma once
// A stand-in for the HTTP client in plug-in and controller tests: it records every request a
// command makes (method, path, query, body) and answers it from a script, so that a test checks
// what a write sends where it is made, without a server. Unscripted, it serves the project
// records it was given (the list, each record, each record's items) and answers every command
// with success.
//
// Thread-safe: requests come from host, queue and callback threads.
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/array.hpp>

#include "net/HttpTransport.h"

class FakeHttpClient : public didi::net::HttpTransport {
 public:
  struct Request {
    std::string method;                        // "GET" or "PUT"
    std::string path;                          // decoded, without the leading slash and the query
    std::map<std::string, std::string> query;  // decoded
    std::string body;
    bool operator==(const Request&) const = default;
  };
  // The body of the reply to a request; none: a transport failure ("no answer").
  using Answer = std::function<std::optional<std::string>(const Request&)>;

  std::optional<didi::net::HttpResponse> get(const std::string& url,
                                             didi::Error* error = nullptr) override;
  std::optional<didi::net::HttpResponse> put(const std::string& url, const std::string& body,
                                             didi::Error* error = nullptr) override;
  double idleTimeoutSeconds() const override { return 10.0; }

  // Replaces the script (none: the default answers above).
  void setAnswer(Answer answer);
  // The project records (with their "items") that the default answers serve.
  void serveProjects(boost::json::array projects);
  std::vector<Request> requests() const;
  // The requests other than the connection's own (version, password check, project list and
  // items): the commands a test's writes made.
  std::vector<Request> commands() const;
  void clear();

 private:
  std::optional<didi::net::HttpResponse> answer(Request request, didi::Error* error);
  static Request parse(const std::string& method, const std::string& url, std::string body);

  mutable std::mutex mutex_;
  std::optional<std::string> defaultAnswer(const Request& request) const;  // mutex_ held

  Answer answer_;                  // mutex_
  boost::json::array projects_;    // mutex_
  std::vector<Request> requests_;  // mutex_
};
