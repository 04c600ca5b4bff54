/*
 * Turns the settings page's connection state, test outcomes, pair comparison and port checks into
 * the status-image names and the sentences an operator reads. Each function is stateless and
 * builds its text with fmt from the values it is given. statusImageName chooses an image name, and
 * statusImageDescription maps that name back to its description through kStatusImages.
 * statusDetail, testAlert and stepText write the status paragraph, the test's alert and the pair's
 * step text. portError returns an empty string when there is nothing to report.
 */
#include "ui/OperatorWording.h"

#include <array>

#include <fmt/format.h>

namespace wording {

namespace {

// Pairs an image name with its description; statusImageDescription searches these three entries in
// order and compares the names by content.
struct StatusImage {
  const char* name;
  const char* description;
};
constexpr std::array<StatusImage, 3> kStatusImages{{
    {kStatusAvailable, "Connected: the CG server accepts the password"},
    {kStatusPartiallyAvailable, "Connected, but the CG server refused the password"},
    {kStatusUnavailable, "Not connected to the CG server"},
}};

// What the test found, in words an operator can act on.
std::string testResult(ConnectionAttemptOutcome outcome, const std::string& where,
                       const std::string& server) {
  // Interrupted breaks out of the switch to the final return, and so does any value not listed
  // here.
  switch (outcome) {
    case ConnectionAttemptOutcome::Connected:
      return fmt::format("The {} at {} is reachable and accepts the password.", server, where);
    case ConnectionAttemptOutcome::PasswordRefused:
      return fmt::format("The {} at {} is reachable but refused the password.", server, where);
    case ConnectionAttemptOutcome::NoPasswordAnswer:
      return fmt::format("The {} at {} is reachable but did not answer the password check.", server,
                         where);
    case ConnectionAttemptOutcome::Unreachable:
      return fmt::format(
          "The {} at {} is unreachable. Check that it is running and that the address and port "
          "are right.",
          server, where);
    // The arguments are in the order where, then server, because this sentence names the address
    // before the server.
    case ConnectionAttemptOutcome::Incompatible:
      return fmt::format(
          "The server at {} is not a compatible {}: it does not speak API v1.1 (CG server "
          "generation 3).",
          where, server);
    case ConnectionAttemptOutcome::NoAddress:
      return fmt::format("No {} address is set.", server);
    case ConnectionAttemptOutcome::Interrupted:
      break;
  }
  return "The test was interrupted: communication was stopped or started again before it had a "
         "result.";
}

}  // namespace

// Authentication matters only when connected: not connected gives unavailable whatever
// authenticated says, and connected without authentication gives partially available.
const char* statusImageName(const SettingsViewModel::Status& status) {
  if (!status.connected) return kStatusUnavailable;
  return status.authenticated ? kStatusAvailable : kStatusPartiallyAvailable;
}

// An unknown name yields an empty string, not an error.
std::string statusImageDescription(const std::string& imageName) {
  for (const auto& image : kStatusImages) {
    if (imageName == image.name) return image.description;
  }
  return {};
}

// For example, host h and port 7000 give "h:7000".
std::string where(const SettingsViewModel::Server& endpoint) {
  return fmt::format("{}:{}", endpoint.hostName, endpoint.portNumber);
}

// The order of the checks decides which text wins. An unconfigured server returns early, so it
// never gets the note about waiting edits. Connecting outranks connected, and a server that does
// not want a connection is reported as stopped before its compatibility or address is looked at.
std::string statusDetail(const SettingsViewModel::Status& status, const ServerWords& words,
                         bool stoppedAfterTest) {
  const std::string server = words.server;
  const std::string at = where(status.endpoint);
  std::string detail;
  // The positional {0} puts the server's name into the sentence twice, and {1} adds the wording of
  // the test.
  if (!status.configured) {
    return fmt::format(
        "No {0} is set. Enter the {0}'s host name or IP address to add one; it connects at the "
        "next connection: {1}, or applying the settings in the host.",
        server, words.test);
  }
  if (status.connecting) {
    detail = fmt::format("Connecting to the {} at {}…", server, at);
  } else if (status.connected && status.authenticated) {
    detail = fmt::format("The {} at {} is reachable and accepts the password.", server, at);
  } else if (status.connected) {
    detail = fmt::format(
        "The {} at {} is reachable but refused the password. Correct the password, then apply "
        "the settings in the host.",
        server, at);
  } else if (!status.wantsConnection) {
    // stoppedAfterTest only changes the wording here, when the connection is not wanted; the other
    // branches ignore it.
    detail = stoppedAfterTest
                 ? fmt::format(
                       "The connection test has ended, and as after every test, communication "
                       "with the {} is stopped. Apply the settings in the host to connect "
                       "again.",
                       server)
                 : fmt::format(
                       "Communication with the {} is stopped. Apply the settings in the host "
                       "to connect.",
                       server);
  } else if (!status.compatible) {
    detail =
        fmt::format("The {} at {} does not speak API v1.1 (CG server generation 3).", server, at);
  } else if (status.endpoint.hostName.empty()) {
    detail = fmt::format(
        "No {0} address is set. Enter the {0}'s host name or IP address, then apply the "
        "settings in the host.",
        server);
  } else {
    detail = fmt::format(
        "No connection to the {} at {}. Check that it is running and that the address and port "
        "are right.",
        server, at);
  }
  // Edits wait for the next connection; the status above is the live connection's.
  if (status.settingsWaitForNextConnection) {
    detail += fmt::format(
        "\nThe edited settings take effect at the next connection: {}, or applying the settings "
        "in the host.",
        words.test);
  }
  return detail;
}

// The text is "Success" only for Connected; every other outcome, PasswordRefused included, gives
// "Failed".
TestAlert testAlert(ConnectionAttemptOutcome outcome, const std::string& where, bool backup,
                    bool backupCarriesOn) {
  TestAlert alert;
  alert.title = backup ? "Backup Connection Result" : "Connection Result";
  alert.text = outcome == ConnectionAttemptOutcome::Connected ? "Success" : "Failed";
  alert.informativeText =
      testResult(outcome, where, backup ? kBackupWords.server : kMainWords.server);
  // backupCarriesOn is read only in the main server's alert; a backup's alert ignores it.
  if (backup) {
    alert.informativeText += "\n\nThe backup CG server stays connected after this test.";
  } else {
    alert.informativeText +=
        "\n\nCommunication with the CG server stops when this test ends; apply the settings in "
        "the host to connect again.";
    // The main server's test leaves a backup alone: it is the safety net.
    if (backupCarriesOn) alert.informativeText += " The backup CG server carries on.";
  }
  return alert;
}

// The number of commands sent appears only when there are differences; an uncompared pair or one
// in step ignores it.
std::string stepText(const PairViewModel::Step& step, std::optional<std::size_t> commandsSent) {
  if (!step.compared) {
    return "The pair is compared once the main and the backup CG server are both connected.";
  }
  if (step.differences.empty()) return "In step: the backup shows what the main CG server shows.";
  std::string text = "Out of step with the main CG server:";
  // For example, differences "a" and "b" with two commands sent give the heading, then the bullet
  // lines "• a" and "• b", then "2 command(s) sent…".
  for (const auto& difference : step.differences) text += "\n• " + difference;
  if (commandsSent) {
    text += fmt::format(
        "\n{} command(s) sent to bring the backup into step; the pair is compared again once "
        "they have settled.",
        *commandsSent);
  }
  return text;
}

// A refused port is reported first, even when the stored port is out of range too: refused 70000
// with stored port p reads "Port 70000 refused … The port stays p."
std::string portError(std::optional<int> refused, int storedPort) {
  if (refused) {
    return fmt::format("Port {} refused: a port is a number from {} to {}. The port stays {}.",
                       *refused, kMinimumPort, kMaximumPort, storedPort);
  }
  if (storedPort < kMinimumPort || storedPort > kMaximumPort) {
    return fmt::format(
        "The stored port {} is not a valid port ({} to {}): no connection can be made until it "
        "is corrected.",
        storedPort, kMinimumPort, kMaximumPort);
  }
  return {};
}

}  // namespace wording
