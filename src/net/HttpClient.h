#pragma once
#include "platform/SdkExport.h"
// Synchronous HTTP GET and PUT on libcurl, callable from any number of threads at once.
// Each request fails when no data has moved for the idle timeout (10 s), whatever its total
// length; nothing is answered from a cache; cookies the server sets are stored and sent back
// with GETs (not with PUTs); no header of our own is added (libcurl's default Content-Type and
// Expect are removed); the status code is handed back and never judged. Connections are kept
// alive and reused across requests and threads. A transport error becomes an Error whose
// description names the failure and never contains the URL or its query (it may hold a
// password).
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "net/HttpTransport.h"
#include "platform/Error.h"

namespace didi::net {

class DIDI_SDK_API HttpClient final : public HttpTransport {
 public:
  HttpClient();
  ~HttpClient() override;
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // The process-wide client (one cookie store, one connection pool): a part of the process's
  // runtime, which lives as long as the process, since threads that are not joined at exit may
  // still be inside a request.
  static HttpClient& shared();

  std::optional<HttpResponse> get(const std::string& url, Error* error = nullptr) override;
  std::optional<HttpResponse> put(const std::string& url, const std::string& body,
                                  Error* error = nullptr) override;

  void setIdleTimeoutSeconds(double seconds);
  double idleTimeoutSeconds() const override;

  // Percent-encodes everything except RFC 3986 unreserved characters, for one path segment or
  // one query value.
  static std::string escape(std::string_view text);

  // "http://host:port/" + relativeURL, or none (with an error like a transport failure) when
  // the host is not a valid host name or address or the result is not a valid URL. The
  // relative URL must already be encoded (built with escape()).
  static std::optional<std::string> makeURL(const std::string& host, int port,
                                            const std::string& relativeURL, Error* error = nullptr);

 private:
  struct State;
  const std::unique_ptr<State> state_;
};

}  // namespace didi::net
