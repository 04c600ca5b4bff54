#pragma once
// How one connection attempt of the CG server client ended: what a connection test reports.
// Free of any toolkit type, so that the settings page's delegate can name it.
#include <functional>

enum class ConnectionAttemptOutcome {
  Connected,         // the update channel opened and the server accepted the password
  PasswordRefused,   // the channel opened; the server refused the password
  NoPasswordAnswer,  // the channel opened; the password check got no answer
  Unreachable,       // the channel could not be opened
  Incompatible,      // the server does not speak the client's protocol
  NoAddress,         // no host name is set: nothing to connect to
  Interrupted,       // a disconnect or another connection ended the attempt first
};

// Told once, on whatever thread the attempt ends (the connection queue, a socket's callback).
using ConnectionAttemptHandler = std::function<void(ConnectionAttemptOutcome)>;
