// What the settings page says to an operator: each state of a server's connection, each result
// of a connection test, the pair's step and a refused port, with the very sentences the page
// shows (these are what an operator reads; a change here is a change on the page).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ui/OperatorWording.h"

namespace {

using Status = SettingsViewModel::Status;

Status status(bool connecting, bool connected, bool authenticated, bool wants = true) {
  Status s;
  s.connecting = connecting;
  s.connected = connected;
  s.authenticated = authenticated;
  s.wantsConnection = wants;
  s.endpoint = {"10.0.0.5", 2001};
  return s;
}

// One row holds a status and the server's wording (main or backup). It also says whether a
// connection test just ended, and gives the exact sentence and image name expected.
struct DetailCase {
  const char* what;
  Status status;
  wording::ServerWords words;
  bool stoppedAfterTest;
  std::string detail;
  const char* image;
};

// Changes a copy and returns it. It takes a plain function pointer, so only captureless lambdas
// can be passed.
Status with(Status s, void (*change)(Status&)) {
  change(s);
  return s;
}

}  // namespace

TEST(OperatorWording, EachConnectionStateHasItsImageAndDetail) {
  const auto main = wording::kMainWords;
  const auto backup = wording::kBackupWords;
  // The image is available when connected and authenticated, partial when connected but the
  // password is refused, and unavailable otherwise. A wait for the next connection adds a second
  // line after a newline without changing the image.
  const std::vector<DetailCase> cases = {
      {"connecting", status(true, false, false), main, false,
       "Connecting to the CG server at 10.0.0.5:2001…", wording::kStatusUnavailable},
      {"connected", status(false, true, true), main, false,
       "The CG server at 10.0.0.5:2001 is reachable and accepts the password.",
       wording::kStatusAvailable},
      {"password refused", status(false, true, false), backup, false,
       "The backup CG server at 10.0.0.5:2001 is reachable but refused the password. Correct "
       "the password, then apply the settings in the host.",
       wording::kStatusPartiallyAvailable},
      {"stopped", status(false, false, false, false), main, false,
       "Communication with the CG server is stopped. Apply the settings in the host to connect.",
       wording::kStatusUnavailable},
      {"stopped after a test", status(false, false, false, false), main, true,
       "The connection test has ended, and as after every test, communication with the CG "
       "server is stopped. Apply the settings in the host to connect again.",
       wording::kStatusUnavailable},
      {"incompatible", with(status(false, false, false), [](Status& s) { s.compatible = false; }),
       main, false,
       "The CG server at 10.0.0.5:2001 does not speak API v1.1 (CG server generation 3).",
       wording::kStatusUnavailable},
      {"no address",
       with(status(false, false, false),
            [](Status& s) {
              // The host is emptied but the port kept, and the no-address sentence mentions
              // neither.
              s.endpoint = {"", 2001};
            }),
       main, false,
       "No CG server address is set. Enter the CG server's host name or IP address, then apply "
       "the settings in the host.",
       wording::kStatusUnavailable},
      {"unreachable", status(false, false, false), backup, false,
       "No connection to the backup CG server at 10.0.0.5:2001. Check that it is running and "
       "that the address and port are right.",
       wording::kStatusUnavailable},
      {"edits waiting",
       with(status(false, true, true), [](Status& s) { s.settingsWaitForNextConnection = true; }),
       backup, false,
       "The backup CG server at 10.0.0.5:2001 is reachable and accepts the password.\nThe "
       "edited settings take effect at the next connection: Test Backup, or applying the "
       "settings in the host.",
       wording::kStatusAvailable},
      {"no backup set", with(Status{}, [](Status& s) { s.configured = false; }), backup, false,
       "No backup CG server is set. Enter the backup CG server's host name or IP address to add "
       "one; it connects at the next connection: Test Backup, or applying the settings in the "
       "host.",
       wording::kStatusUnavailable},
  };
  // SCOPED_TRACE labels each failure with the row's description, since all rows share one test.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(wording::statusDetail(c.status, c.words, c.stoppedAfterTest), c.detail);
    EXPECT_STREQ(wording::statusImageName(c.status), c.image);
    // Every image name returned must have a description; the unknown name checked after the loop
    // must give an empty one.
    EXPECT_FALSE(wording::statusImageDescription(c.image).empty());
  }
  EXPECT_EQ(wording::statusImageDescription("status-unknown"), "");
}

// The title depends only on whether the backup was tested, and the text reads Success only for
// Connected. The informative text adds one closing part for the main server and another for the
// backup. backupCarriesOn only adds a sentence to the main server's closing.
TEST(OperatorWording, EachTestResultSaysWhatWasFoundAndWhatHappensNext) {
  using Outcome = ConnectionAttemptOutcome;
  struct Case {
    Outcome outcome;
    bool backup;
    bool backupCarriesOn;
    const char* title;
    const char* text;
    std::string informativeText;
  };
  // Starts with a blank line, so this closing reads as its own paragraph after the result
  // sentence.
  const std::string mainStops =
      "\n\nCommunication with the CG server stops when this test ends; apply the settings in "
      "the host to connect again.";
  const std::string backupStays = "\n\nThe backup CG server stays connected after this test.";
  // Each outcome is tested once, either on the main server or on the backup, and Connected appears
  // with and without the backup carrying on.
  const std::vector<Case> cases = {
      {Outcome::Connected, false, false, "Connection Result", "Success",
       "The CG server at h:1 is reachable and accepts the password." + mainStops},
      {Outcome::Connected, false, true, "Connection Result", "Success",
       "The CG server at h:1 is reachable and accepts the password." + mainStops +
           " The backup CG server carries on."},
      {Outcome::PasswordRefused, true, false, "Backup Connection Result", "Failed",
       "The backup CG server at h:1 is reachable but refused the password." + backupStays},
      {Outcome::NoPasswordAnswer, false, false, "Connection Result", "Failed",
       "The CG server at h:1 is reachable but did not answer the password check." + mainStops},
      {Outcome::Unreachable, true, false, "Backup Connection Result", "Failed",
       "The backup CG server at h:1 is unreachable. Check that it is running and that the "
       "address and port are right." +
           backupStays},
      {Outcome::Incompatible, false, false, "Connection Result", "Failed",
       "The server at h:1 is not a compatible CG server: it does not speak API v1.1 (CG server "
       "generation 3)." +
           mainStops},
      {Outcome::NoAddress, true, false, "Backup Connection Result", "Failed",
       "No backup CG server address is set." + backupStays},
      {Outcome::Interrupted, false, false, "Connection Result", "Failed",
       "The test was interrupted: communication was stopped or started again before it had a "
       "result." +
           mainStops},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.informativeText);
    // The endpoint arrives already formatted, so "h:1" appears in the sentences exactly as passed.
    const auto alert = wording::testAlert(c.outcome, "h:1", c.backup, c.backupCarriesOn);
    EXPECT_EQ(alert.title, c.title);
    EXPECT_EQ(alert.text, c.text);
    EXPECT_EQ(alert.informativeText, c.informativeText);
  }
}

// The first argument holds a compared flag and a list of differences; the second is the optional
// count of commands sent. With no comparison yet, the waiting sentence is shown. With no
// differences the pair is in step, even when a count is given. Differences are bulleted, and the
// count sentence is added only when it is present.
TEST(OperatorWording, ThePairsStepAndARefusedPort) {
  EXPECT_EQ(wording::stepText({}, std::nullopt),
            "The pair is compared once the main and the backup CG server are both connected.");
  EXPECT_EQ(wording::stepText({true, {}}, 2),
            "In step: the backup shows what the main CG server shows.");
  EXPECT_EQ(wording::stepText({true, {"a", "b"}}, std::nullopt),
            "Out of step with the main CG server:\n• a\n• b");
  EXPECT_EQ(wording::stepText({true, {"a"}}, 1),
            "Out of step with the main CG server:\n• a\n1 command(s) sent to bring the backup "
            "into step; the pair is compared again once they have settled.");

  // With no refused port and a valid stored one there is no message. A refused 70000 keeps the
  // stored 2001. A stored port of 0 is reported as unusable.
  EXPECT_EQ(wording::portError(std::nullopt, 2001), "");
  EXPECT_EQ(wording::portError(70000, 2001),
            "Port 70000 refused: a port is a number from 1 to 65535. The port stays 2001.");
  EXPECT_EQ(wording::portError(std::nullopt, 0),
            "The stored port 0 is not a valid port (1 to 65535): no connection can be made until "
            "it is corrected.");
  // The address and port are joined with a colon and nothing else.
  EXPECT_EQ(wording::where({"cg.local", 2001}), "cg.local:2001");
}
