#include "net/HttpClient.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

#include "platform/Runtime.h"

namespace didi::net {

namespace {

// libcurl's global state must be set up once, before any handle exists, and curl_global_init
// is not thread-safe by itself. It is never torn down: handles may live until process exit.
void initCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Set up when the SDK is loaded, on the loading thread. Set up lazily instead, the first
// request of a worker thread (a connection queue, a socket callback) could still be inside
// the TLS library's initialisation when the process exits and that library's exit handler
// frees what the initialisation is using: crashes and leaks at exit, seen under the sanitizers.
[[maybe_unused]] const bool curlInitialisedAtLoad = (initCurlOnce(), true);

struct EasyDeleter {
  void operator()(CURL* handle) const noexcept { curl_easy_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

struct ShareDeleter {
  void operator()(CURLSH* handle) const noexcept { curl_share_cleanup(handle); }
};
using ShareHandle = std::unique_ptr<CURLSH, ShareDeleter>;

struct SlistDeleter {
  void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

struct CurlStringDeleter {
  void operator()(char* text) const noexcept { curl_free(text); }
};

enum class Method { Get, Put };

// The state of one transfer, reached from libcurl's callbacks on the requesting thread.
struct Transfer {
  std::string body;
  std::chrono::steady_clock::time_point lastProgress;
  curl_off_t lastDown = -1;
  curl_off_t lastUp = -1;
  std::chrono::duration<double> idleTimeout{10.0};
  bool idleTimedOut = false;
};

size_t writeBody(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  transfer->body.append(data, size * count);
  transfer->lastProgress = std::chrono::steady_clock::now();
  return size * count;
}

// Header bytes count as data moving too: the progress counters see only the body. libcurl
// hands headers over a line at a time, so within one header line the granularity is a line.
size_t onHeader(char*, size_t size, size_t count, void* user) {
  static_cast<Transfer*>(user)->lastProgress = std::chrono::steady_clock::now();
  return size * count;
}

// libcurl's low-speed limit averages over a window and lets a stalled reply run well past the
// limit; tracking the last moment a byte moved gives an exact idle timeout instead. The
// callback also runs while resolving and connecting, so a silent peer is covered from the
// first moment.
int onProgress(void* user, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
  auto* transfer = static_cast<Transfer*>(user);
  const auto now = std::chrono::steady_clock::now();
  if (downloaded != transfer->lastDown || uploaded != transfer->lastUp) {
    transfer->lastDown = downloaded;
    transfer->lastUp = uploaded;
    transfer->lastProgress = now;
    return 0;
  }
  if (now - transfer->lastProgress >= transfer->idleTimeout) {
    transfer->idleTimedOut = true;
    return 1;  // aborts the transfer
  }
  return 0;
}

// A sentence for people that names the failure. Built from the result code (and the system's
// error number), never from libcurl's error buffer: that text may quote the URL, whose query
// can hold a password.
Error transportError(CURLcode code, long osErrno, bool idleTimedOut, double idleSeconds) {
  Error error;
  error.domain = kHTTPErrorDomain;
  error.code = static_cast<int>(code);
  auto withReason = [&](std::string text) {
    if (osErrno != 0) {
      text += " (";
      text += std::strerror(static_cast<int>(osErrno));
      text += ")";
    }
    return text;
  };
  if (idleTimedOut || code == CURLE_OPERATION_TIMEDOUT) {
    error.code = static_cast<int>(CURLE_OPERATION_TIMEDOUT);
    error.localizedDescription = "The request timed out: no data moved for " +
                                 std::to_string(static_cast<int>(idleSeconds)) + " seconds.";
    return error;
  }
  switch (code) {
    case CURLE_COULDNT_CONNECT:
      error.localizedDescription = withReason("Could not connect to the server");
      if (osErrno == ECONNREFUSED)
        error.localizedDescription = "The server refused the connection.";
      break;
    case CURLE_COULDNT_RESOLVE_HOST:
      error.localizedDescription = "A server with the specified host name could not be found.";
      break;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      error.localizedDescription = "The URL is not valid.";
      break;
    case CURLE_GOT_NOTHING:
      error.localizedDescription = "The server closed the connection without replying.";
      break;
    case CURLE_SEND_ERROR:
      error.localizedDescription = withReason("The request could not be sent");
      break;
    case CURLE_RECV_ERROR:
      error.localizedDescription = withReason("The connection was lost while receiving the reply");
      break;
    case CURLE_PARTIAL_FILE:
      error.localizedDescription = "The connection was lost before the whole reply arrived.";
      break;
    case CURLE_WEIRD_SERVER_REPLY:
      error.localizedDescription = "The server's reply is not valid HTTP.";
      break;
    default:
      // libcurl's fixed texts name the failure and hold no request data.
      error.localizedDescription = withReason(curl_easy_strerror(code));
      break;
  }
  return error;
}

Error invalidURLError(const std::string& why) {
  return Error{kHTTPErrorDomain, static_cast<int>(CURLE_URL_MALFORMAT),
               "The URL is not valid: " + why + "."};
}

bool isHostNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

// A DNS name or IPv4 address: letters, digits, "-", "_" and "." in non-empty labels.
bool isHostName(const std::string& host) {
  if (host.empty() || host.size() > 253) return false;
  std::size_t label = 0;
  for (char c : host) {
    if (!isHostNameChar(c)) return false;
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
    } else if (++label > 63) {
      return false;
    }
  }
  return host.front() != '-';
}

bool isIPv6Literal(const std::string& text) {
  in6_addr address{};
  return inet_pton(AF_INET6, text.c_str(), &address) == 1;
}

// The host and port whose URLs libcurl last parsed on this thread: a client sends most of its
// requests to one server, so its checks are made once rather than per request.
struct CheckedBase {
  std::string host;
  int port = 0;
};
thread_local CheckedBase lastCheckedBase;

bool checkedBase(const std::string& host, int port) {
  return lastCheckedBase.port == port && lastCheckedBase.host == host;
}

void rememberCheckedBase(const std::string& host, int port) {
  lastCheckedBase.host = host;
  lastCheckedBase.port = port;
}

}  // namespace

struct HttpClient::State {
  // The share handle holds the cookie store, the DNS cache and the connection pool for every
  // easy handle of this client, so a connection opened by one thread is reused by the next.
  // libcurl serialises access through these callbacks, one mutex per kind of shared data.
  ShareHandle share;
  std::mutex shareLocks[CURL_LOCK_DATA_LAST];

  // Idle easy handles, one pool per method: each handle is configured once for its method
  // (cookies on for GET, off for PUT) and used by one thread at a time.
  std::mutex poolMutex;
  std::vector<EasyHandle> idleGets;
  std::vector<EasyHandle> idlePuts;
  static constexpr std::size_t kMaxIdleHandles = 16;

  Slist noDefaultHeaders;  // removes libcurl's own Content-Type and Expect
  std::atomic<double> idleTimeoutSeconds{10.0};

  State() {
    initCurlOnce();
    share.reset(curl_share_init());
    curl_share_setopt(share.get(), CURLSHOPT_LOCKFUNC, &State::lock);
    curl_share_setopt(share.get(), CURLSHOPT_UNLOCKFUNC, &State::unlock);
    curl_share_setopt(share.get(), CURLSHOPT_USERDATA, this);
    curl_share_setopt(share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    curl_share_setopt(share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);

    curl_slist* list = curl_slist_append(nullptr, "Content-Type:");
    list = curl_slist_append(list, "Expect:");
    noDefaultHeaders.reset(list);
  }

  ~State() {
    // Easy handles leave the share before it goes.
    idleGets.clear();
    idlePuts.clear();
  }

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<State*>(user)->shareLocks[index(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<State*>(user)->shareLocks[index(data)].unlock();
  }
  static std::size_t index(curl_lock_data data) {
    const auto i = static_cast<std::size_t>(data);
    return i < CURL_LOCK_DATA_LAST ? i : 0;
  }

  EasyHandle makeHandle(Method method) {
    EasyHandle handle(curl_easy_init());
    if (!handle) return handle;
    CURL* h = handle.get();
    curl_easy_setopt(h, CURLOPT_SHARE, share.get());
    // Signals cannot be used for timeouts in a multi-threaded process.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http");
    // No proxy from the environment: the client talks to the configured server only.
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &writeBody);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &onHeader);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &onProgress);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, noDefaultHeaders.get());
    if (method == Method::Get) {
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
      // Turns the cookie engine on for this handle: it stores what replies set and sends the
      // shared cookies back. PUT handles leave it off, so they neither send nor store.
      curl_easy_setopt(h, CURLOPT_COOKIEFILE, "");
    } else {
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "PUT");
    }
    return handle;
  }

  EasyHandle acquire(Method method) {
    {
      std::lock_guard lock(poolMutex);
      auto& pool = method == Method::Get ? idleGets : idlePuts;
      if (!pool.empty()) {
        EasyHandle handle = std::move(pool.back());
        pool.pop_back();
        return handle;
      }
    }
    return makeHandle(method);
  }

  void release(Method method, EasyHandle handle) {
    std::lock_guard lock(poolMutex);
    auto& pool = method == Method::Get ? idleGets : idlePuts;
    if (pool.size() < kMaxIdleHandles) pool.push_back(std::move(handle));
    // Otherwise the handle is cleaned up here; its connection stays in the shared pool.
  }

  std::optional<HttpResponse> perform(Method method, const std::string& url,
                                      const std::string* body, Error* error) {
    EasyHandle handle = acquire(method);
    if (!handle) {
      if (error) *error = transportError(CURLE_OUT_OF_MEMORY, 0, false, 0);
      return std::nullopt;
    }
    CURL* h = handle.get();
    Transfer transfer;
    const double idleSeconds = idleTimeoutSeconds.load();
    transfer.idleTimeout = std::chrono::duration<double>(idleSeconds);
    transfer.lastProgress = std::chrono::steady_clock::now();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
    if (method == Method::Put) {
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, body->data());
    }
    const CURLcode code = curl_easy_perform(h);

    std::optional<HttpResponse> result;
    if (code == CURLE_OK) {
      HttpResponse response;
      curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.statusCode);
      response.body = std::move(transfer.body);
      result = std::move(response);
    } else if (error) {
      long osErrno = 0;
      curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &osErrno);
      *error = transportError(code, osErrno, transfer.idleTimedOut, idleSeconds);
    }
    // Drop per-request pointers before the handle goes back to the pool.
    curl_easy_setopt(h, CURLOPT_WRITEDATA, nullptr);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, nullptr);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, nullptr);
    if (method == Method::Put) {
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, "");
    }
    release(method, std::move(handle));
    return result;
  }
};

HttpClient::HttpClient() : state_(std::make_unique<State>()) {}

HttpClient::~HttpClient() = default;

HttpClient& HttpClient::shared() {
  return Runtime::instance().part<HttpClient>(Runtime::ShutdownStage::Io,
                                              [] { return std::make_unique<HttpClient>(); });
}

std::optional<HttpResponse> HttpClient::get(const std::string& url, Error* error) {
  return state_->perform(Method::Get, url, nullptr, error);
}

std::optional<HttpResponse> HttpClient::put(const std::string& url, const std::string& body,
                                            Error* error) {
  return state_->perform(Method::Put, url, &body, error);
}

void HttpClient::setIdleTimeoutSeconds(double seconds) {
  state_->idleTimeoutSeconds = seconds;
}

double HttpClient::idleTimeoutSeconds() const {
  return state_->idleTimeoutSeconds.load();
}

std::string HttpClient::escape(std::string_view text) {
  // Boost.URL's encoder: one pass, one allocation (libcurl's allocates per call and must be
  // copied out), with the same rule: everything but the unreserved characters as %XX, in
  // upper case.
  return boost::urls::encode(text, boost::urls::unreserved_chars);
}

std::optional<std::string> HttpClient::makeURL(const std::string& host, int port,
                                               const std::string& relativeURL, Error* error) {
  auto fail = [&](const std::string& why) -> std::optional<std::string> {
    if (error) *error = invalidURLError(why);
    return std::nullopt;
  };
  std::string hostPart;
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    if (!isIPv6Literal(host.substr(1, host.size() - 2))) return fail("bad host name");
    hostPart = host;
  } else if (host.find(':') != std::string::npos) {
    // A bare IPv6 address: brackets make it a valid URL host.
    if (!isIPv6Literal(host)) return fail("bad host name");
    hostPart = "[" + host + "]";
  } else if (isHostName(host)) {
    hostPart = host;
  } else {
    return fail("bad host name");
  }
  if (port < 1 || port > 65535) return fail("bad port number");

  std::string url = "http://" + hostPart + ":" + std::to_string(port) + "/" + relativeURL;
  // The relative URL arrives encoded; anything that does not parse as a URL (spaces, control
  // characters, a stray "#") is refused here rather than sent altered.
  bool plain = true;  // only what escape() and the path and query syntax make
  for (unsigned char c : relativeURL) {
    if (c <= 0x20 || c >= 0x7f || c == '#') return fail("the path holds characters not allowed");
    plain = plain && (std::isalnum(c) || std::strchr("-._~%/?&=", c) != nullptr);
  }
  // A host and port already checked, followed by such a path and query, make a URL: libcurl's
  // parse of the whole (a tenth of a request's own cost) is kept for anything else.
  if (plain && checkedBase(hostPart, port)) return url;
  initCurlOnce();
  struct UrlDeleter {
    void operator()(CURLU* u) const noexcept { curl_url_cleanup(u); }
  };
  std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    return fail("it does not parse");
  }
  rememberCheckedBase(hostPart, port);
  return url;
}

}  // namespace didi::net
