#pragma once
#include "platform/SdkExport.h"
// The host's WebSocket client. Instances are shared-owned; two references denote the same
// socket exactly when they point to the same object. The delegate is not owned: after
// setDelegate with none returns, no new callback starts (one already running may finish; it
// keeps its target alive through the reference it locked).
//
// Observable key "isConnecting" (with an initial report on request), notified on the socket's
// threads.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "host/OrbelClientWebSocketDelegate.h"
#include "platform/Atomic.h"
#include "platform/Observable.h"

class DIDI_SDK_API OrbelClientWebSocket
    : public didi::Observable,
      public std::enable_shared_from_this<OrbelClientWebSocket> {
 public:
  // Makes a socket. The interface never makes its own implementation: the real client comes
  // from didi::net::WebSocketFactory, tests hand in fakes.
  using Factory = std::function<std::shared_ptr<OrbelClientWebSocket>(
      const std::string& host, std::int32_t port, const std::string& path,
      const std::string& protocol)>;

  OrbelClientWebSocket(std::string host, std::int32_t port, std::string path, std::string protocol);
  ~OrbelClientWebSocket() override;

  // The observable key of the connecting flag.
  static constexpr const char* kIsConnectingKey = "isConnecting";

  const std::string& host() const { return host_; }
  std::int32_t portNumber() const { return port_; }
  const std::string& path() const { return path_; }  // without leading slash
  const std::string& protocol() const { return protocol_; }

  // Starts an attempt (resolve, connect and handshake bounded by the time-out); the outcome
  // arrives through the delegate. Returns whether an attempt was started.
  virtual bool connectWithTimeout(double seconds) = 0;
  // Closes the connection and stops automatic reconnection.
  virtual void disconnect() = 0;
  // Setting none is how an owner lets the socket go: besides silencing it, it ends an attempt
  // under way and any automatic retry waiting (no report), whoever else still holds the
  // object. An open connection stays open; the owner tells it to disconnect.
  virtual void setDelegate(std::weak_ptr<OrbelClientWebSocketDelegate> delegate) = 0;
  virtual bool isConnecting() const = 0;
  virtual bool isConnected() const = 0;

  void setDisplayName(std::string name) { displayName_.store(std::move(name)); }
  std::string displayName() const { return displayName_.load(); }

 private:
  const std::string host_;
  const std::int32_t port_;
  const std::string path_;
  const std::string protocol_;
  didi::Atomic<std::string> displayName_;
};
