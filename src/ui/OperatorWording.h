#pragma once
// What the settings page says to an operator, in one place and free of any toolkit: the status
// image of a connection state and its tooltip, the detail under a server's status, the alert of
// a connection test, the pair's step, and why a port was refused. Pure functions of what the
// page shows, so that a sentence can be read and changed here without reading the widgets.
#include <cstddef>
#include <optional>
#include <string>

#include "client/ConnectionAttempt.h"
#include "ui/PairViewModel.h"
#include "ui/SettingsViewModel.h"

namespace wording {

// How the page names a server and its test, in the texts its rows share.
struct ServerWords {
  const char* server;  // "CG server", "backup CG server"
  const char* test;    // the button that tests it
};
inline constexpr ServerWords kMainWords{"CG server", "Test Connection"};
inline constexpr ServerWords kBackupWords{"backup CG server", "Test Backup"};

// The status images, by name (the bundle's Resources/<name>.png), and what each one shows.
inline constexpr const char* kStatusAvailable = "status-connected";
inline constexpr const char* kStatusPartiallyAvailable = "status-password-refused";
inline constexpr const char* kStatusUnavailable = "status-not-connected";
const char* statusImageName(const SettingsViewModel::Status& status);
// The tooltip of the image of that name; "" for another name.
std::string statusImageDescription(const std::string& imageName);

// "host:port" of an endpoint.
std::string where(const SettingsViewModel::Server& endpoint);

// What a connection's state means and what to do about it, naming the server of the live
// connection (or of the last one), not the fields' edits. `stoppedAfterTest`: the last test
// ended and communication was stopped, as after every test of the main server.
std::string statusDetail(const SettingsViewModel::Status& status, const ServerWords& words,
                         bool stoppedAfterTest);

// The connection test's alert: its title, its message and its informative text (what the test
// found, then what happens to the connection now).
struct TestAlert {
  std::string title;
  std::string text;
  std::string informativeText;
};
// `where` is the tested endpoint ("host:port"); `backupCarriesOn`: a test of the main server
// while a backup is set, which stays connected.
TestAlert testAlert(ConnectionAttemptOutcome outcome, const std::string& where, bool backup,
                    bool backupCarriesOn);

// The pair's step under the backup's row; `commandsSent`: what "Bring backup into step" sent,
// until the comparison has caught up.
std::string stepText(const PairViewModel::Step& step, std::optional<std::size_t> commandsSent);

// Why the port field shows an error, or "" for none: an entry refused (`refused`), or a stored
// port that is no TCP port.
inline constexpr int kMinimumPort = 1;
inline constexpr int kMaximumPort = 65535;
std::string portError(std::optional<int> refused, int storedPort);

}  // namespace wording
