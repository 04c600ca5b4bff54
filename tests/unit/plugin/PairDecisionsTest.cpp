// The pair's decisions as pure functions, each with a table of cases: which server feeds the
// attribute table (and the line that says so), and whether one server's records need a command.
#include <optional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "plugin/PairDecisions.h"
#include "plugin/ServerCommand.h"

using pairdecisions::kBackup;
using pairdecisions::kFollowsBackupLine;
using pairdecisions::kFollowsMainLine;
using pairdecisions::kMain;
using pairdecisions::ServerState;

namespace {

// Each server has four flags. kUp sets the first three and kConnectedLoading lacks the third.
// kStillConnecting and kFailed differ only in the last flag, so a main server that is still
// connecting keeps the table while a failed one can lose it.
constexpr ServerState kUp{true, true, true, false};
constexpr ServerState kConnectedLoading{true, true, false, false};
constexpr ServerState kStillConnecting{true, false, false, false};  // not failed: a first try
constexpr ServerState kFailed{true, false, false, true};
constexpr ServerState kNone{};  // no backup in the settings

// Each row holds the server feeding the table now and both servers' states. It also holds the
// expected server to follow and the expected line, which is nullptr when no line is expected.
struct SourceCase {
  const char* name;
  std::size_t current;
  ServerState main;
  ServerState backup;
  std::size_t follow;
  const char* line;  // none: nullptr
};

// gtest prints a failing parameter through this overload, so a row shows by its name rather than
// as raw bytes.
void PrintTo(const SourceCase& c, std::ostream* os) {
  *os << c.name;
}

// A line is expected only when the table switches, and not on every switch. When the backup is let
// go while the main is down, the table moves from kBackup to kMain but no line is expected.
const SourceCase kSourceCases[] = {
    {"WithoutABackupTheMainServerFeedsTheTable", kMain, kFailed, kNone, kMain, nullptr},
    {"MainUpKeepsTheTable", kMain, kUp, kUp, kMain, nullptr},
    {"ABackupAnsweringFirstDoesNotTakeTheTable", kMain, kStillConnecting, kUp, kMain, nullptr},
    {"MainFailedBackupConnectedTakesTheTable", kMain, kFailed, kUp, kBackup, kFollowsBackupLine},
    {"MainFailedWithoutAConnectedBackupKeepsMain", kMain, kFailed, kFailed, kMain, nullptr},
    {"MainConnectedButStillLoadingLeavesTheBackup", kBackup, kConnectedLoading, kUp, kBackup,
     nullptr},
    {"MainUpAgainTakesTheTableBack", kBackup, kUp, kUp, kMain, kFollowsMainLine},
    {"BothDownTheTableStaysWithTheBackupAndNothingSaysTheMainIsBack", kBackup, kFailed, kFailed,
     kBackup, nullptr},
    {"AfterAPlannedRestartTheBackupAnsweringFirstIsNoFailover", kMain, kStillConnecting, kUp, kMain,
     nullptr},
    {"BackupLetGoWhileTheMainIsUpGivesTheTableBackWithItsLine", kBackup, kUp, kNone, kMain,
     kFollowsMainLine},
    {"BackupLetGoWhileTheMainIsDownSaysNothingOfItsReturn", kBackup, kFailed, kNone, kMain,
     nullptr},
};

class TableSource : public ::testing::TestWithParam<SourceCase> {};

}  // namespace

TEST_P(TableSource, FollowsTheServerThatIsUpAndSaysSoOnlyWhenTrue) {
  const auto& c = GetParam();
  const auto source = pairdecisions::tableSource(c.current, c.main, c.backup);
  EXPECT_EQ(source.follow, c.follow);
  // A nullptr row becomes std::nullopt, so the check fails both on an unexpected line and on a
  // line with the wrong text.
  EXPECT_EQ(source.line, c.line ? std::optional<std::string>(c.line) : std::nullopt);
}

// Test names come from each row's name, which gtest needs to be unique and made only of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Pair, TableSource, ::testing::ValuesIn(kSourceCases),
                         [](const auto& info) { return std::string(info.param.name); });

namespace {

struct NeedCase {
  const char* name;
  ServerCommand command;
  ServerRecords records;
  bool needed;
};

void PrintTo(const NeedCase& c, std::ostream* os) {
  *os << c.name;
}

// These records are marked known, with the given playing and stopped flags and an empty text.
ServerRecords known(bool playing, bool stopped) {
  return {true, playing, stopped, std::string()};
}
// These records are known with neither project flag set. std::nullopt stands for a field that
// shows no text, and it still calls for a command even when the new text is empty.
ServerRecords text(std::optional<std::string> shown) {
  return {true, false, false, std::move(shown)};
}
// These records are marked not known. In the rows, an unknown project or field still gets a
// command unless the command skips unknown projects or sets empty text.
const ServerRecords kUnknown{false, false, false, std::string()};

// always() sends a command even when the records already match it, such as a stop for a stopped
// project. skippingUnknownProject() still holds that command back when the records are unknown.
const NeedCase kNeedCases[] = {
    {"StartForAStoppedProject", ServerCommand::start("P"), known(false, true), true},
    {"NoStartForAPlayingProject", ServerCommand::start("P"), known(true, false), false},
    {"StopForAPlayingProject", ServerCommand::stop("P"), known(true, false), true},
    {"NoStopForAStoppedProject", ServerCommand::stop("P"), known(false, true), false},
    {"StopForAProjectInAnyOtherState", ServerCommand::stop("P"), known(false, false), true},
    {"HostsStartForAnUnknownProjectGoesOutToBeRefused", ServerCommand::start("P"), kUnknown, true},
    {"CountdownsStartLeavesAnUnknownProjectAlone",
     ServerCommand::start("P").skippingUnknownProject(), kUnknown, false},
    {"AlwaysStopsAStoppedProject", ServerCommand::stop("P").always(), known(false, true), true},
    {"AlwaysStillSkipsAnUnknownProjectWhenAsked",
     ServerCommand::stop("P").always().skippingUnknownProject(), kUnknown, false},
    {"NoTextTheFieldShows", ServerCommand::setText("P", "F", "a"), text("a"), false},
    {"TextTheFieldDoesNotShow", ServerCommand::setText("P", "F", "b"), text("a"), true},
    {"TextForAFieldWithoutText", ServerCommand::setText("P", "F", ""), text(std::nullopt), true},
    {"NoEmptyTextForAnUnknownField", ServerCommand::setText("P", "F", ""), kUnknown, false},
    {"TextForAnUnknownFieldGoesOutToBeRefused", ServerCommand::setText("P", "F", "a"), kUnknown,
     true},
    {"AlwaysTextEvenWhenShown", ServerCommand::setText("P", "F", "a").always(), text("a"), true},
    {"DefaultStatesAlways", ServerCommand::defaultStates(), kUnknown, true},
};

class ServerNeeds : public ::testing::TestWithParam<NeedCase> {};

}  // namespace

TEST_P(ServerNeeds, DecidedFromThatServersOwnRecords) {
  const auto& c = GetParam();
  // The decision reads only the command and that one server's records, so no row needs a pair of
  // servers or a connection.
  EXPECT_EQ(serverNeeds(c.command, c.records), c.needed);
}

INSTANTIATE_TEST_SUITE_P(Pair, ServerNeeds, ::testing::ValuesIn(kNeedCases),
                         [](const auto& info) { return std::string(info.param.name); });
