#pragma once
// The CG server emulator: a real peer for tests and the demo. HTTP (REST endpoints) and
// WebSocket (update channels) on one port on 127.0.0.1, written from the protocol alone and
// independent of the plug-in's model code. Everything here is thread-safe; the server runs on
// a thread of its own.
//
// This class is the facade over two parts: ServerState (the projects, the faults, the request
// log and the REST endpoints, no sockets) and Transport (the listener and the HTTP and
// WebSocket sessions). A change to the projects is made in the state, and the update message
// it causes is then sent by the transport.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "cg3-emulator/EmulatorOptions.h"
#include "cg3-emulator/ProtocolMode.h"
#include "cg3-emulator/ReplyMode.h"
#include "cg3-emulator/RequestRecord.h"
#include "platform/Error.h"

namespace didi::emulator {

class CG3Emulator {
 public:
  using Options = EmulatorOptions;
  static constexpr std::size_t kDefaultRequestLogCapacity =
      EmulatorOptions::kDefaultRequestLogCapacity;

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
  // As a server that crashed and came back: stops (every connection drops), then listens again
  // on the same port holding exactly the projects of `fixture` ({"projects": [...]}), each as
  // stored there (its status, its texts).
  bool restartWithShow(const boost::json::value& fixture, didi::Error* error = nullptr);
  bool isRunning() const;
  std::uint16_t port() const;

  // The shipped default fixture, and fixture files.
  static boost::json::value defaultFixture();
  static std::optional<boost::json::value> loadFixtureFile(const std::string& path,
                                                           didi::Error* error = nullptr);
  // The copy of the default fixture built into the binary (used when the file is missing).
  // Generated from fixtures/default.json at build time, so the two cannot drift apart.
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
  // How many requests of the log `pick` accepts, counted without copying the log (a benchmark
  // polls a log of thousands of requests).
  std::size_t countRequests(const std::function<bool(const RequestRecord&)>& pick) const;
  void clearRequestLog();
  // Changes the capacity; drops the oldest records beyond it at once.
  void setRequestLogCapacity(std::size_t capacity);
  // Paths of the open WebSocket connections ("update", "projects/<id>/update").
  std::vector<std::string> openWebSocketPaths() const;
  std::size_t openWebSocketCount() const;
  // Waits (bounded) until pred() is true; pred is polled every few milliseconds.
  static bool waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout);

 private:
  struct State;  // the server state and the transport
  std::unique_ptr<State> state_;
};

}  // namespace didi::emulator
