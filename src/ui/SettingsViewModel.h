#pragma once
// What the settings page shows of one CG server's connection, and the settings it edits, free
// of any toolkit type and of the CG server client: the page reads this and nothing else of a
// server, so that its logic is tested against a fake (the plug-in gives one over its client).
//
// Threads: reads and edits on the main thread; `changed` callbacks on any thread (the client's
// queues and sockets), many in a burst: the page coalesces them into one refresh.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class SettingsViewModel {
 public:
  struct Server {
    std::string hostName;
    std::int32_t portNumber = 0;
    bool operator==(const Server&) const = default;
  };
  // The state of the connection, as the page shows it.
  struct Status {
    // A server is set up: false for a backup CG server that the settings do not name (yet).
    bool configured = true;
    std::string text;  // the client's status text ("Connected", "Invalid Password", ...)
    bool connecting = false;
    bool connected = false;
    bool authenticated = false;
    bool compatible = true;
    bool wantsConnection = false;  // communication started and not stopped since
    std::string serverVersion;
    Server endpoint;  // the server of the live connection (or of the last one)
    // The settings name another server or password than the live connection: edits that wait
    // for the next connection.
    bool settingsWaitForNextConnection = false;
  };
  // The connection settings, as the fields edit them.
  struct Settings {
    std::string hostName;
    std::int32_t portNumber = 0;
    std::string password;
  };

  virtual ~SettingsViewModel() = default;

  virtual Status status() const = 0;
  virtual Settings settings() const = 0;
  virtual void setHostName(const std::string& hostName) = 0;
  virtual void setPortNumber(std::int32_t portNumber) = 0;
  virtual void setPassword(const std::string& password) = 0;
  // The names of the published projects, in the client's order.
  virtual std::vector<std::string> publishedProjectNames() const = 0;

  // `changed` runs after anything above changed, on the changing thread, until the returned
  // subscription is dropped.
  using Subscription = std::shared_ptr<void>;
  [[nodiscard]] virtual Subscription subscribe(std::function<void()> changed) = 0;
};
