// The settings dictionary in and out, the plug-in's name and version, and the default states.
#include <unistd.h>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <ostream>
#include <string>

#include <gtest/gtest.h>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "PluginTestSupport.h"
#include "platform/Bundle.h"
#include "plugin/PluginSettings.h"

namespace json = boost::json;
using plugintest::PluginUnderTest;

namespace {

// Each row feeds one JSON text to both suites. It also holds the host, port and password the row
// expects, and the default-state object it expects back. The name becomes the gtest parameter name
// through the instantiation lambdas, so it must be unique and made of letters, digits or
// underscores only.
struct SettingsCase {
  const char* name;
  // Parsed with json::parse as any JSON value, not only an object: rows give null and an array,
  // and both must yield every default.
  const char* settings;  // JSON text
  std::string host;
  std::int32_t port;
  std::string password;
  const char* states;  // JSON object text
};

// gtest shows a failing row by its name rather than as bytes.
void PrintTo(const SettingsCase& c, std::ostream* os) {
  *os << c.name;
}

// This is the ceiling for a port too large for 32 bits, whether it comes as an integer, a float or
// a digit string. For example, 4294969297 is 2^32 + 2001; cut to 32 bits it would wrap to 2001,
// the default. So the row that expects kInt32Max shows clamping rather than wrapping.
constexpr std::int32_t kInt32Max = std::numeric_limits<std::int32_t>::max();

// Shared by both suites, so the plug-in's path and PluginSettings::fromDictionary are held to the
// same rules. A missing or unusable key gives an empty string or port 2001. Zero and negative
// ports fall back to the default. Ports above 65535 pass through unchecked. Floats keep their
// integer part. Text is read up to its first non-digit.
const SettingsCase kSettingsCases[] = {
    {"NullTakesEveryDefault", "null", "", 2001, "", "{}"},
    {"EmptyObjectTakesEveryDefault", "{}", "", 2001, "", "{}"},
    {"ArrayCountsAsEmpty", "[1,2]", "", 2001, "", "{}"},
    {"AllGiven",
     R"({"cgServerIPAddress":"10.0.0.5","cgServerPort":8080,"cgServerPassword":"pw",
         "cgProjectsDefaultStates":{"A":true,"B":false}})",
     "10.0.0.5", 8080, "pw", R"({"A":true,"B":false})"},
    {"OtherKeysIgnored", R"({"foo":1,"cgServerIPAddress":"h"})", "h", 2001, "", "{}"},
    {"PortZeroIsDefault", R"({"cgServerPort":0})", "", 2001, "", "{}"},
    {"PortNegativeIsDefault", R"({"cgServerPort":-1})", "", 2001, "", "{}"},
    {"PortVeryNegativeIsDefault", R"({"cgServerPort":-9223372036854775808})", "", 2001, "", "{}"},
    {"PortAboveTcpRangePassedOn", R"({"cgServerPort":70000})", "", 70000, "", "{}"},
    {"PortAtInt32MaxKept", R"({"cgServerPort":2147483647})", "", kInt32Max, "", "{}"},
    {"PortAboveInt32ClampedNotWrapped", R"({"cgServerPort":4294969297})", "", kInt32Max, "", "{}"},
    {"PortAboveInt64ClampedNotWrapped", R"({"cgServerPort":18446744073709551615})", "", kInt32Max,
     "", "{}"},
    {"PortAsFloatKeepsIntegerPart", R"({"cgServerPort":8080.9})", "", 8080, "", "{}"},
    {"PortAsTextReadsItsInteger", R"({"cgServerPort":"8080"})", "", 8080, "", "{}"},
    {"PortAsTextReadsItsLeadingInteger", R"({"cgServerPort":" 42abc"})", "", 42, "", "{}"},
    {"PortAsTextWithoutDigitsIsDefault", R"({"cgServerPort":"abc"})", "", 2001, "", "{}"},
    {"PortAsNegativeTextIsDefault", R"({"cgServerPort":"-80"})", "", 2001, "", "{}"},
    {"PortAsHugeTextClamped", R"({"cgServerPort":"99999999999999999999999"})", "", kInt32Max, "",
     "{}"},
    {"PortAsHugeFloatClampedNotUndefined", R"({"cgServerPort":1e300})", "", kInt32Max, "", "{}"},
    {"PortAsHugeNegativeFloatIsDefault", R"({"cgServerPort":-1e300})", "", 2001, "", "{}"},
    {"PortAsMapIsDefault", R"({"cgServerPort":{"p":8080}})", "", 2001, "", "{}"},
    {"PortAsBooleanIsDefault", R"({"cgServerPort":true})", "", 2001, "", "{}"},
    {"HostAsMapIsEmpty", R"({"cgServerIPAddress":{"a":"b"},"cgServerPort":1})", "", 1, "", "{}"},
    {"PasswordAsNumberIsEmpty", R"({"cgServerPassword":5807})", "", 2001, "", "{}"},
    {"StatesNotAMapGiveEmptyMap", R"({"cgProjectsDefaultStates":["A"]})", "", 2001, "", "{}"},
    {"StatesComeBackWithTheHostsOwnValues",
     R"({"cgProjectsDefaultStates":{"A":true,"B":"yes","C":null,"D":0,"E":1}})", "", 2001, "",
     R"({"A":true,"B":"yes","C":null,"D":0,"E":1})"},
    // A backup port or password without a backup address feeds no server: four keys all the same.
    {"BackupPortWithoutAddressLeavesFourKeys", R"({"cgBackupServerPort":2002})", "", 2001, "",
     "{}"},
    {"BackupPasswordWithoutAddressLeavesFourKeys",
     R"({"cgBackupServerPassword":"pw","cgBackupServerIPAddress":""})", "", 2001, "", "{}"},
    // The restore option off (or not a truth value) leaves its key out.
    {"RestoreOffLeavesFourKeys", R"({"cgRestoreAfterRestart":false})", "", 2001, "", "{}"},
    {"RestoreNullLeavesFourKeys", R"({"cgRestoreAfterRestart":null})", "", 2001, "", "{}"},
};

// The dictionary reported back for a case: exactly four entries, in this order.
json::object reportedSettings(const SettingsCase& c) {
  // json::object keeps insertion order, and the tests compare serialized text, so this order is
  // part of what is checked. A key added or moved in the reported dictionary fails every row.
  json::object expected;
  expected["cgServerIPAddress"] = c.host;
  expected["cgServerPort"] = c.port;
  expected["cgServerPassword"] = c.password;
  // Parsed from the row's text, so the expected map keeps the host's own values ("yes", null, 0,
  // 1) exactly as given rather than turned into booleans.
  expected["cgProjectsDefaultStates"] = json::parse(c.states);
  return expected;
}

// Has no state of its own; it exists only to take the rows as parameters.
class SettingsTable : public ::testing::TestWithParam<SettingsCase> {};

}  // namespace

// Goes through the whole plug-in: setDefaultSettings must hand the host, port and password to the
// controller and keep the dictionary to report back.
TEST_P(SettingsTable, AppliedValuesReachTheControllerAndComeBackWhole) {
  const auto& c = GetParam();
  PluginUnderTest t;
  t.plugin->setDefaultSettings(json::parse(c.settings));

  EXPECT_EQ(t.controller().hostName(), c.host);
  EXPECT_EQ(t.controller().portNumber(), c.port);
  EXPECT_EQ(t.controller().password(), c.password);

  // Exactly four entries, in this order.
  EXPECT_EQ(json::serialize(t.plugin->defaultSettings()), json::serialize(reportedSettings(c)));
}

// Names each instance Plugin/SettingsTable.<row name> instead of an index.
INSTANTIATE_TEST_SUITE_P(Plugin, SettingsTable, ::testing::ValuesIn(kSettingsCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The same cases on the settings alone, without a plug-in or a controller.
namespace {
// A separate fixture, so the same rows are instantiated a second time under their own prefix.
class PluginSettingsTable : public ::testing::TestWithParam<SettingsCase> {};
}  // namespace

// Checks the pure parsing and reporting step with no sockets, clock or host involved.
TEST_P(PluginSettingsTable, EachKeyReadByItsRuleAndReportedBackInOrder) {
  const auto& c = GetParam();
  const auto read = PluginSettings::fromDictionary(json::parse(c.settings));
  EXPECT_EQ(read.hostName, c.host);
  EXPECT_EQ(read.portNumber, c.port);
  EXPECT_EQ(read.password, c.password);
  // This compares json::value equality, where key order does not count. The serialized comparison
  // below is the one that holds the order.
  EXPECT_EQ(json::value(read.projectsDefaultStates), json::parse(c.states));

  EXPECT_EQ(json::serialize(read.dictionary()), json::serialize(reportedSettings(c)));
}

INSTANTIATE_TEST_SUITE_P(Settings, PluginSettingsTable, ::testing::ValuesIn(kSettingsCases),
                         [](const auto& info) { return std::string(info.param.name); });

// On (a boolean, or a number by its truth), the restore option comes back as true, after the
// other keys.
TEST(PluginSettings, TheRestoreOptionComesBackOnlyWhenOn) {
  // Both a boolean true and the nonzero number 2 must turn the option on. The false and null cases
  // are covered by the table rows.
  for (const char* on : {R"({"cgRestoreAfterRestart":true})", R"({"cgRestoreAfterRestart":2})"}) {
    SCOPED_TRACE(on);
    const auto read = PluginSettings::fromDictionary(json::parse(on));
    EXPECT_TRUE(read.restoreAfterRestart);
    const auto back = read.dictionary();
    // ASSERT ends the iteration on a wrong size, so end() - 1 below is only read when the object
    // has its five entries.
    ASSERT_EQ(back.size(), 5u);
    EXPECT_EQ(back.at("cgRestoreAfterRestart"), true);
    // The option is appended after the four fixed keys, never placed among them.
    EXPECT_EQ((back.end() - 1)->key(), "cgRestoreAfterRestart");
  }
}

// setDefaultSettings must keep its own copy of the states. Changes the caller makes afterwards,
// flipping A and adding B, must reach neither lookup.
TEST(PluginSettings, HostChangingItsDictionaryLaterDoesNotChangeTheDefaultStates) {
  PluginUnderTest t;
  json::value settings = json::parse(R"({"cgProjectsDefaultStates":{"A":true}})");
  t.plugin->setDefaultSettings(settings);
  settings.as_object()["cgProjectsDefaultStates"].as_object()["A"] = false;
  settings.as_object()["cgProjectsDefaultStates"].as_object()["B"] = true;
  EXPECT_EQ(t.plugin->defaultStateForProjectWithName("A"), std::optional<bool>(true));
  EXPECT_EQ(t.plugin->defaultStateForProjectWithName("B"), std::nullopt);
}

// A stored value counts by its truth when it is a boolean or a number, with 0.5 reading as true.
// Strings and null give no state at all.
TEST(PluginSettings, StoredStatesAreReadByTheirTruthAndOtherValuesGiveNoState) {
  PluginUnderTest t;
  t.plugin->setDefaultSettings(json::parse(
      R"({"cgProjectsDefaultStates":{"A":true,"B":"yes","C":null,"D":0,"E":1,"F":0.5}})"));
  EXPECT_EQ(t.plugin->defaultStateForProjectWithName("A"), std::optional<bool>(true));
  EXPECT_EQ(t.plugin->defaultStateForProjectWithName("B"), std::nullopt);
  EXPECT_EQ(t.plugin->defaultStateForProjectWithName("C"), std::nullopt);
  EXPECT_EQ(t.plugin->defaultStateForProjectWithName("D"), std::optional<bool>(false));
  EXPECT_EQ(t.plugin->defaultStateForProjectWithName("E"), std::optional<bool>(true));
  EXPECT_EQ(t.plugin->defaultStateForProjectWithName("F"), std::optional<bool>(true));
  // A state set later is a boolean; the other stored values stay as they were.
  t.plugin->setDefaultState(false, std::string("E"));
  // boost::json serializes the double 0.5 as 5E-1, so the expected text must use that spelling.
  EXPECT_EQ(json::serialize(t.plugin->defaultSettings().at("cgProjectsDefaultStates")),
            R"({"A":true,"B":"yes","C":null,"D":0,"E":false,"F":5E-1})");
}

// A second call replaces the state map rather than merging into it, so A from the first call is
// gone.
TEST(PluginSettings, NewSettingsReplaceTheWholeDefaultStateMap) {
  PluginUnderTest t;
  t.plugin->setDefaultSettings(json::parse(R"({"cgProjectsDefaultStates":{"A":true}})"));
  t.plugin->setDefaultSettings(json::parse(R"({"cgProjectsDefaultStates":{"B":false}})"));
  EXPECT_EQ(t.plugin->defaultStateForProjectWithName("A"), std::nullopt);
  EXPECT_EQ(t.plugin->defaultStateForProjectWithName("B"), std::optional<bool>(false));
}

// eventually retries its check until it holds or its bound runs out, so the socket may appear
// asynchronously without the test failing early.
TEST(PluginSettings, ApplyingSettingsStartsConnectingButDoesNotRebuild) {
  PluginUnderTest t;
  t.plugin->didiDidApplySettings(
      json::parse(R"({"cgServerIPAddress":"127.0.0.1","cgServerPort":9})"));
  // The connection queue creates the general update socket and asks it to connect.
  ASSERT_TRUE(eventually([&] { return t.sockets.latest("update") != nullptr; }));
  // Exactly one connect call: applying settings once must not start a second attempt.
  EXPECT_TRUE(eventually([&] { return t.sockets.latest("update")->connectCalls() == 1; }));
  // Applying settings changes no attributes. The host is told nothing, and the attribute list
  // stays empty.
  EXPECT_EQ(t.host->attributesChangedCount(), 0);
  EXPECT_TRUE(t.plugin->attributeNames().empty());
}

// Without a project name the call is a no-op: no state stored and no rebuild reported.
TEST(PluginSettings, SetDefaultStateWithoutNameChangesAndRebuildsNothing) {
  PluginUnderTest t;
  t.plugin->setDefaultState(true, std::nullopt);
  EXPECT_EQ(t.host->attributesChangedCount(), 0);
  EXPECT_TRUE(t.plugin->projectsDefaultStates()->empty());
  EXPECT_TRUE(t.plugin->attributeNames().empty());
}

// A named state triggers exactly one attributes-changed report. A second call for the same name
// overwrites the value.
TEST(PluginSettings, SetDefaultStateRebuildsOnceAndIsReportedInSettings) {
  PluginUnderTest t;
  t.plugin->setDefaultState(true, std::string("Show_A"));
  EXPECT_EQ(t.host->attributesChangedCount(), 1);
  const auto settings = t.plugin->defaultSettings();
  EXPECT_EQ(json::serialize(settings.at("cgProjectsDefaultStates")), R"({"Show_A":true})");
  t.plugin->setDefaultState(false, std::string("Show_A"));
  EXPECT_EQ(t.plugin->defaultStateForProjectWithName("Show_A"), std::optional<bool>(false));
}

// start returns 0 whichever flag is given. Neither stop nor clip info reaches the host as a log
// line or an attribute change. PluginUnderTest passes no settings view, so none is returned.
TEST(PluginSettings, StartAndStopAlwaysAnswerZeroAndTellTheHostNothing) {
  PluginUnderTest t;
  EXPECT_EQ(t.plugin->startAndSetCurrentValuesToDefaults(true), 0);
  EXPECT_EQ(t.plugin->startAndSetCurrentValuesToDefaults(false), 0);
  t.plugin->stop();
  t.plugin->setCurrentlyPlayingClipInfo(json::parse(R"({"clip":"x"})"));
  EXPECT_EQ(t.host->attributesChangedCount(), 0);
  EXPECT_TRUE(t.host->logs().empty());
  EXPECT_EQ(t.plugin->settingsView(), nullptr);
}

// The bundle directory is named after the process id, so test processes running at the same time
// do not share the file.
TEST(PluginSettings, NameIsFixedAndVersionComesFromTheBundle) {
  namespace fs = std::filesystem;
  const fs::path dir =
      fs::temp_directory_path() / ("plugin-settings-bundle-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  { std::ofstream(dir / "Info.json") << R"({"CFBundleShortVersionString":"4.5.6"})"; }
  auto withVersion = VerantoCG3DidiPlugin::create(didi::Bundle::open(dir.string()));
  EXPECT_EQ(withVersion->pluginName(), "Veranto CG 3");
  EXPECT_EQ(withVersion->pluginVersionString(), std::optional<std::string>("4.5.6"));
  { std::ofstream(dir / "Info.json") << R"({"CFBundleName":"x"})"; }
  auto withoutVersion = VerantoCG3DidiPlugin::create(didi::Bundle::open(dir.string()));
  EXPECT_EQ(withoutVersion->pluginVersionString(), std::nullopt);
  // EXPECT failures do not abort the test, so the directory is removed even when a check above
  // fails.
  fs::remove_all(dir);
}

// Created with no bundle and no delegate. Logging must be dropped without a crash, and a value set
// must be refused without starting the countdown.
TEST(PluginSettings, LogLinesWithoutHostDelegateAreDropped) {
  auto plugin = VerantoCG3DidiPlugin::create(std::nullopt);
  plugin->writeStringToTechnicalLog("CG3Plugin: x", true, 1, true);  // must not crash
  plugin->setValue("#0#10#", "CG3ComingNext");                       // refused, silently
  EXPECT_FALSE(plugin->comingNextCountdown().hasComingNextTimer());
}

// The second argument, the problem flag, differs between the two calls but is not part of the
// recorded line. Only text, level and notify reach the host.
TEST(PluginSettings, LogLinesPassLevelAndNotifyButNotTheProblemFlag) {
  PluginUnderTest t;
  t.plugin->writeStringToTechnicalLog("CG3Plugin: a", true, 1, true);
  t.plugin->writeStringToTechnicalLog("CG3Plugin: b", false, 3, false);
  EXPECT_EQ(t.host->logs(), (std::vector<FakeDidiHost::LogLine>{{"CG3Plugin: a", 1, true},
                                                                {"CG3Plugin: b", 3, false}}));
}

// Each connection callback logs one fixed line at level 2 without notifying, in the order called.
TEST(PluginSettings, ConnectionReportsLogTheirLinesAtLevelTwo) {
  PluginUnderTest t;
  t.plugin->cgDidConnect();
  t.plugin->cgDidNotConnect();
  t.plugin->cgDidDisconnect();
  EXPECT_EQ(t.host->logs(),
            (std::vector<FakeDidiHost::LogLine>{{"CG3Plugin: successfully connected", 2, false},
                                                {"CG3Plugin: failed to connect", 2, false},
                                                {"CG3Plugin: lost connection", 2, false}}));
  EXPECT_EQ(t.host->attributesChangedCount(), 1);  // only the lost connection rebuilds
}
