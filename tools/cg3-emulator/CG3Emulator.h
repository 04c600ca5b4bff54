#pragma once
// The CG server emulator: a real peer for tests and the demo. HTTP (REST endpoints) and
// WebSocket (update channels) on one port on 127.0.0.1, written from the protocol alone and
// independent of the plug-in's model code. Everything here is thread-safe; the server runs on
// a thread of its own.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "platform/Error.h"

namespace cg3emu {

// One HTTP request as the server received it. Path and query values are percent-decoded
// (only that: a "+" stays a plus sign). WebSocket upgrade requests are logged too.
struct RequestRecord {
  std::string method;  // "GET", "PUT"
  std::string target;  // raw request target, as sent
  std::string path;    // decoded path without the leading "/", e.g. "projects/p 1/play"
  std::vector<std::pair<std::string, std::string>> query;  // decoded, in order
  std::map<std::string, std::string> headers;             // lower-case names
  std::string body;

  std::optional<std::string> queryValue(const std::string& name) const;
};

// How the WebSocket handshake treats the requested sub-protocol.
enum class ProtocolMode {
  Normal,  // echo the requested protocol when it is the channel's, else refuse (HTTP 400)
  Refuse,  // refuse every upgrade with HTTP 400
  Omit,    // accept without a Sec-WebSocket-Protocol header
  Other,   // accept, answering with another protocol ("v0.9.Other")
};

// How HTTP requests are answered (for fault tests). Applies to requests whose decoded path
// starts with the prefix given with it; the longest matching prefix wins. Setting a mode with
// the prefix "" sets it for every request and forgets all per-prefix modes (so
// setReplyMode(ReplyMode::Normal) resets the faults). WebSocket upgrade requests obey
// BlackHole and HtmlError too (a handshake that hangs or fails); the other modes leave them.
enum class ReplyMode {
  Normal,
  BlackHole,      // read the request, never answer (the connection stays open)
  MalformedJSON,  // 200 with a body that is not JSON
  WrongKind,      // 200 with a JSON array where an object belongs and vice versa
  HtmlError,      // 404 with an HTML page
  Trickle,        // a normal reply, sent one byte every `trickleInterval`
};

class CG3Emulator {
 public:
  struct Options {
    std::uint16_t port = 0;  // 0: the OS picks
    std::string password = "5807";
    std::string version = "3.0.1";
    int build = 187;
    // {"projects":[project records with "items"]}; none: an empty server.
    std::optional<boost::json::value> fixture;
    // The request log keeps this many of the most recent requests (older ones are dropped),
    // so that a long-running emulator does not grow without bound.
    std::size_t requestLogCapacity = kDefaultRequestLogCapacity;
  };
  static constexpr std::size_t kDefaultRequestLogCapacity = 10000;

  CG3Emulator();
  explicit CG3Emulator(Options options);
  ~CG3Emulator();  // stops
  CG3Emulator(const CG3Emulator&) = delete;
  CG3Emulator& operator=(const CG3Emulator&) = delete;

  // Starts listening on 127.0.0.1 (false with an error when the port is taken).
  bool start(didi::Error* error = nullptr);
  // Closes the listener and every connection (WebSockets without a close frame).
  void stop();
  // Listens again on the same port, keeping the projects.
  bool restart(didi::Error* error = nullptr);
  bool isRunning() const;
  std::uint16_t port() const;

  // The shipped default fixture, and fixture files.
  static boost::json::value defaultFixture();
  static std::optional<boost::json::value> loadFixtureFile(const std::string& path,
                                                           didi::Error* error = nullptr);
  // The copy of the default fixture built into the binary (used when the file is missing).
  static std::string embeddedDefaultFixtureText();

  // ---- server state; every change is announced on the update channels as the server would --
  boost::json::array projects() const;  // full records, "items" included
  std::optional<boost::json::object> project(const std::string& uniqueID) const;
  void setPassword(const std::string& password);

  // "project"/"insertion" on the general channel.
  void addProject(const boost::json::object& record);
  // "project"/"removal" on the general channel; the project's channels are closed.
  void removeProject(const std::string& uniqueID);
  // "project"/"replacement" on the general channel.
  void replaceProject(const std::string& uniqueID, const boost::json::object& record);
  // "project property" {"published": b} on the project's channel.
  void setProjectPublished(const std::string& uniqueID, bool published);
  // "project property" {"status": s} on the project's channel.
  void setProjectStatus(const std::string& uniqueID, const std::string& status);
  // Applies changes to the item; "item property" on the project's channel.
  void changeItem(const std::string& projectID, const std::string& itemID,
                  const boost::json::object& changes);
  // Sends a raw text frame on the general channel, or on a project's channel.
  void sendOnGeneralChannel(const std::string& text);
  void sendOnProjectChannel(const std::string& uniqueID, const std::string& text);

  // ---- faults -------------------------------------------------------------------------------
  void setProtocolMode(ProtocolMode mode);
  void setReplyMode(ReplyMode mode, const std::string& pathPrefix = "");
  void setTrickleInterval(std::chrono::milliseconds interval);
  void setReplyDelay(std::chrono::milliseconds delay);  // before each HTTP reply
  // A Set-Cookie header added to every HTTP reply ("" = none).
  void setResponseCookie(const std::string& cookie);
  // Drops every TCP connection at once, without WebSocket close frames.
  void dropAllConnections();
  // Closes every WebSocket with a close frame.
  void closeAllWebSockets();
  // While frozen the server stops reading and writing on open WebSockets (answers no pings),
  // like a hung peer; new WebSocket handshakes hang too. Messages sent meanwhile are held and
  // go out after thawing.
  void setWebSocketsFrozen(bool frozen);

  // ---- observation --------------------------------------------------------------------------
  // The most recent requests, oldest first (at most the log's capacity).
  std::vector<RequestRecord> requestLog() const;
  void clearRequestLog();
  // Changes the capacity; drops the oldest records beyond it at once.
  void setRequestLogCapacity(std::size_t capacity);
  // Paths of the open WebSocket connections ("update", "projects/<id>/update").
  std::vector<std::string> openWebSocketPaths() const;
  std::size_t openWebSocketCount() const;
  // Waits (bounded) until pred() is true; pred is polled every few milliseconds.
  static bool waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout);

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace cg3emu
