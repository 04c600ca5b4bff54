#pragma once
#include "platform/SdkExport.h"
// What a client of a REST server needs of HTTP: a synchronous GET and PUT of a URL that fail
// when no data has moved for the idle timeout. HttpClient (libcurl) is the real one; tests give
// a recording fake, so that what a command sends is seen where it is made.
//
// Threads: any number of callers at once.
#include <optional>
#include <string>

#include "platform/Error.h"

namespace didi::net {

struct DIDI_SDK_API HttpResponse {
  long statusCode = 0;
  std::string body;
};

class DIDI_SDK_API HttpTransport {
 public:
  virtual ~HttpTransport() = default;

  // The reply whatever its status, or none with the transport error (which never holds the
  // URL: its query may carry a password).
  virtual std::optional<HttpResponse> get(const std::string& url, Error* error = nullptr) = 0;
  virtual std::optional<HttpResponse> put(const std::string& url, const std::string& body,
                                          Error* error = nullptr) = 0;
  // How long a request may go without data before it fails.
  virtual double idleTimeoutSeconds() const = 0;
};

}  // namespace didi::net
