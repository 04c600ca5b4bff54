// Malformed replies and events of every kind: the plug-in ignores or logs them, keeps working,
// and once the server answers properly again its table equals the server's state.
#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cg3-emulator/CG3Emulator.h"
#include "faults/FaultScenarios.h"
#include "support/LocalEmulator.h"

namespace {

using didi::emulator::ReplyMode;
using faultkit::FaultScenarios;
using namespace std::chrono_literals;

struct ReplyFault {
  const char* name;
  ReplyMode mode;
  const char* pathPrefix;  // "" for every request
};

const std::vector<ReplyFault> kReplyFaults = {
    {"html error page for everything", ReplyMode::HtmlError, ""},
    {"not JSON for everything", ReplyMode::MalformedJSON, ""},
    {"wrong JSON kind for everything", ReplyMode::WrongKind, ""},
    {"trickled replies", ReplyMode::Trickle, ""},
    {"project list not JSON", ReplyMode::MalformedJSON, "projects"},
    {"items of the wrong kind", ReplyMode::WrongKind, "projects/weather/items"},
    {"password check not JSON", ReplyMode::MalformedJSON, "authenticate"},
    {"version of the wrong kind", ReplyMode::WrongKind, "version"},
    {"weather's requests answered with html", ReplyMode::HtmlError, "projects/weather/"},
};

// A fault is on while the plug-in reconnects (so the reload, the checks and the project
// refreshes meet it) and while the host writes; then the server recovers.
TEST_F(FaultScenarios, MalformedRepliesOfEveryKindLeaveNoCorruptionBehind) {
  ASSERT_NO_FATAL_FAILURE(connectWithSecret());
  emulator->setTrickleInterval(1ms);
  for (const auto& fault : kReplyFaults) {
    SCOPED_TRACE(fault.name);
    emulator->clearRequestLog();
    emulator->setReplyMode(fault.mode, fault.pathPrefix);
    emulator->dropAllConnections();
    const bool on = plugin->currentValueOfAttributeWithName("CG3Project Weather") == "On";
    plugin->setValue(on ? "Off" : "On", "CG3Project Weather");
    plugin->setValue("faulty " + std::string(fault.name), "CG3Text Weather Temperature");
    // The fault met at least one request (a command, a retry of the upgrade, the reload or a
    // check).
    ASSERT_TRUE(eventually(
        [&] {
          for (const auto& r : emulator->requestLog()) {
            if (r.path.starts_with(fault.pathPrefix)) return true;
          }
          return false;
        },
        20s));
    emulator->setReplyMode(ReplyMode::Normal);
    emulator->dropAllConnections();
    ASSERT_TRUE(connected());
    ASSERT_TRUE(tableMatchesServer());
  }
  for (const auto& line : host->logTexts()) {
    EXPECT_TRUE(line.starts_with("CG3Plugin: ")) << line;
  }
}

struct EventFault {
  const char* name;
  bool general;  // on the general channel, else on the channel of "lower-third"
  std::string text;
};

std::vector<EventFault> eventFaults() {
  const std::string huge(3 << 20, 'x');
  return {
      {"not JSON", true, "{\"type\":\"project\",\"kind\":"},
      {"truncated on a project channel", false, "{\"type\":\"project property\",\"chan"},
      {"an array", true, "[1,2,3]"},
      {"a bare string", false, "\"project property\""},
      {"type of the wrong kind", true, R"({"type":7,"kind":"removal","uniqueIDs":["weather"]})"},
      {"kind of the wrong kind", true,
       R"({"type":"project","kind":["removal"],"uniqueIDs":["weather"]})"},
      {"IDs not an array", true, R"({"type":"project","kind":"removal","uniqueIDs":"weather"})"},
      {"IDs of the wrong kind", true,
       R"({"type":"project","kind":"removal","uniqueIDs":[1,null,{}]})"},
      {"unknown kind", true, R"({"type":"project","kind":"explosion","uniqueIDs":["weather"]})"},
      {"unknown type", true, R"({"type":"weather report","uniqueIDs":["weather"]})"},
      {"insertion of unknown IDs", true,
       R"({"type":"project","kind":"insertion","uniqueIDs":["nope"]})"},
      {"removal of unknown IDs", true,
       R"({"type":"project","kind":"removal","uniqueIDs":["nope"]})"},
      {"project event on the general channel", true,
       R"({"type":"project property","changes":{"status":"Playing"}})"},
      {"list event on a project channel", false,
       R"({"type":"project","kind":"removal","uniqueIDs":["lower-third"]})"},
      {"changes not an object", false, R"({"type":"project property","changes":["Playing"]})"},
      {"status of the wrong kind", false, R"({"type":"project property","changes":{"status":5}})"},
      {"published of the wrong kind", false,
       R"({"type":"project property","changes":{"published":"yes"}})"},
      {"published null", false, R"({"type":"project property","changes":{"published":null}})"},
      {"item ID of the wrong kind", false,
       R"({"type":"item property","itemUniqueID":7,"changes":{"text":"x"}})"},
      {"unknown item", false,
       R"({"type":"item property","itemUniqueID":"nope","changes":{"text":"x"}})"},
      {"item text of the wrong kind", false,
       R"({"type":"item property","itemUniqueID":"lt-name","changes":{"text":{"a":1}}})"},
      {"item published of the wrong kind", false,
       R"({"type":"item property","itemUniqueID":"lt-name","changes":{"published":[true]}})"},
      {"huge unknown event", true, R"({"type":"filler","pad":")" + huge + "\"}"},
      {"huge event on a project channel", false, R"({"type":"filler","pad":")" + huge + "\"}"},
      {"deeply nested", true, std::string(5000, '[') + std::string(5000, ']')},
  };
}

TEST_F(FaultScenarios, MalformedEventsOfEveryKindAreIgnored) {
  ASSERT_NO_FATAL_FAILURE(connectWithSecret());
  const auto logsBefore = host->logTexts();
  for (const auto& fault : eventFaults()) {
    if (fault.general) {
      emulator->sendOnGeneralChannel(fault.text);
    } else {
      emulator->sendOnProjectChannel("lower-third", fault.text);
    }
  }
  // A proper event on each channel after them: it is applied, so the ones before it were read
  // (the channels deliver in order) and ignored.
  emulator->setProjectStatus("lower-third", "Playing");
  emulator->addProject(faultkit::extraProject(99));
  ASSERT_TRUE(eventually(
      [&] {
        return plugin->currentValueOfAttributeWithName("CG3Project Lower_Third") == "On" &&
               hasAttribute("CG3Project Extra_99");
      },
      20s));
  EXPECT_TRUE(tableMatchesServer());
  EXPECT_EQ(host->logTexts(), logsBefore) << "a malformed event reached the host's log";
  EXPECT_TRUE(plugin->isConnected());
}

}  // namespace
