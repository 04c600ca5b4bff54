// The state the host wants and the restore of a server that came back: the last word per
// project and per field in the order written, what a server's own records still need of it,
// and the line that says what was done.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "model/CGProject.h"
#include "plugin/WantedState.h"

namespace json = boost::json;

namespace {

// Turns commands into their describe() text, so expectations read as plain strings such as "stop
// 'A'".
std::vector<std::string> described(const std::vector<ServerCommand>& commands) {
  std::vector<std::string> text;
  for (const auto& c : commands) text.push_back(c.describe());
  return text;
}

// A server's record of a published project with one published field "Name".
std::shared_ptr<CGProject> record(const std::string& name, const std::string& status,
                                  const std::string& text) {
  // uniqueID and displayName are both the given name, so lookups by name and by id agree.
  auto project = CGProject::createWithJSONDictionary(json::object{
      {"uniqueID", name}, {"displayName", name}, {"status", status}, {"published", true}});
  // Its only field is "Name", holding the given text. A wanted setText is compared against this
  // value, and any other field name counts as missing.
  project->setItemsDictionaries(json::array{json::object{{"uniqueID", name + "-name"},
                                                         {"displayName", "Name"},
                                                         {"type", "textField"},
                                                         {"published", true},
                                                         {"text", text}}});
  return project;
}

}  // namespace

// Notes are start A (1), text x (2), stop A (3), text y (4), start B (5). Stop A replaces start A,
// and y replaces x for the field. Each survivor is ordered by the position of its own last note,
// which gives 3, 4, 5.
TEST(WantedState, KeepsTheLastWordPerProjectAndFieldInTheOrderOfThatWord) {
  WantedState wanted;
  wanted.note(ServerCommand::start("A"));
  wanted.note(ServerCommand::setText("A", "Name", "x"));
  wanted.note(ServerCommand::stop("A"));
  wanted.note(ServerCommand::setText("A", "Name", "y"));
  wanted.note(ServerCommand::start("B"));
  wanted.note(ServerCommand::defaultStates());  // not a state of its own
  EXPECT_EQ(described(wanted.inOrder()),
            (std::vector<std::string>{"stop 'A'", "text 'A Name' \"y\"", "start 'B'"}));
  // A has notes and counts; C was never noted.
  EXPECT_TRUE(wanted.hasProject("A"));
  EXPECT_FALSE(wanted.hasProject("C"));
  // clear removes both project states and field texts, leaving inOrder empty.
  wanted.clear();
  EXPECT_TRUE(wanted.empty());
  EXPECT_TRUE(wanted.inOrder().empty());
}

// planRestore compares each wanted command with the server's record that find returns. It sends
// only what differs, and lists as skipped the names of projects or fields that no longer exist.
TEST(WantedState, ARestoreSendsWhatTheServersOwnRecordsMissAndNamesWhatIsGone) {
  const auto onAir = record("OnAir", "Playing", "kept");
  const auto stopped = record("Stopped", "Stopped", "stored");
  // Answers only the two records; nullptr for any other name is what planRestore reads as a
  // project no longer published.
  const auto find = [&](const std::string& name) -> const CGProject* {
    if (name == "OnAir") return onAir.get();
    if (name == "Stopped") return stopped.get();
    return nullptr;
  };
  struct Case {
    const char* what;
    std::vector<ServerCommand> wanted;
    std::vector<std::string> sent;
    std::vector<std::string> skipped;
  };
  // A start is sent only for a project not Playing, a stop only for one that is, and a text only
  // when the field shows something else. A skipped field is named as 'Project Field'.
  const std::vector<Case> cases = {
      {"a start for a project that is on air already is not sent",
       {ServerCommand::start("OnAir")},
       {},
       {}},
      {"a start for a stopped project is",
       {ServerCommand::start("Stopped")},
       {"start 'Stopped'"},
       {}},
      {"a stop for a stopped project is not", {ServerCommand::stop("Stopped")}, {}, {}},
      {"a stop for a project on air is", {ServerCommand::stop("OnAir")}, {"stop 'OnAir'"}, {}},
      {"a text the field shows is not sent; another is",
       {ServerCommand::setText("OnAir", "Name", "kept"),
        ServerCommand::setText("Stopped", "Name", "new")},
       {"text 'Stopped Name' \"new\""},
       {}},
      {"a project or field no longer published is skipped and named, in order",
       {ServerCommand::start("Gone"), ServerCommand::setText("Stopped", "Missing", "t"),
        ServerCommand::start("Stopped")},
       {"start 'Stopped'"},
       {"'Gone'", "'Stopped Missing'"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The same find serves every case; each plan depends only on the case's wanted list.
    const auto plan = planRestore(c.wanted, find);
    EXPECT_EQ(described(plan.send), c.sent);
    EXPECT_EQ(plan.skipped, c.skipped);
  }
}

TEST(WantedState, TheRestoreLineNamesTheFirstCommandsAndCountsTheRest) {
  RestorePlan nothing;
  // An empty plan still yields a full line, so the restore is always reported.
  EXPECT_EQ(restoreLine(nothing, "CG server"),
            "CG3Plugin: CG server back after a restart: nothing needed restoring");
  // Aggregate order: commands to send, then names skipped. The line joins sent commands with
  // commas and adds the skipped part after a semicolon.
  RestorePlan some{{ServerCommand::start("A"), ServerCommand::setText("A", "Name", "x")},
                   {"'Gone'"}};
  EXPECT_EQ(restoreLine(some, "backup CG server"),
            "CG3Plugin: backup CG server back after a restart: restored start 'A', text 'A Name' "
            "\"x\"; skipped, no longer published: 'Gone'");
  RestorePlan many;
  // Gives 25 starts, P0 to P24. The line names the first ten, P0 to P9, and counts the other 15,
  // so "(and 15 more)" appears and 'P10' does not.
  for (int i = 0; i < 25; ++i) many.send.push_back(ServerCommand::start("P" + std::to_string(i)));
  const auto line = restoreLine(many, "CG server");
  // The streamed line shows the whole text when the search fails.
  EXPECT_NE(line.find("start 'P9' (and 15 more)"), std::string::npos) << line;
  EXPECT_EQ(line.find("'P10'"), std::string::npos) << line;
}
