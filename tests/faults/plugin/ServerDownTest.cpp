// A CG server that is down: the plug-in started before it comes up connects by itself once it
// does, and while the server stays down (at start, or after a loss) the host's technical log
// gets only the connection lines, once, however often the WebSocket client retries.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "faults/FaultScenarios.h"

namespace {

using faultkit::FaultScenarios;
using namespace std::chrono_literals;

const std::string kGeneralRetryFailed = "'General Update Socket'";

std::size_t generalRetriesFailed(const ConsoleCapture& console) {
  std::size_t n = 0;
  for (const auto& line : console.lines()) {
    if (line.find(kGeneralRetryFailed) != std::string::npos &&
        line.find("reconnection failed") != std::string::npos) {
      ++n;
    }
  }
  return n;
}

TEST_F(FaultScenarios, StartedWhileServerDownConnectsLaterWithoutHostActionAndNoLogFlood) {
  emulator->stop();
  createPlugin();
  plugin->setDefaultSettings(secretSettings());
  // Several retries fail while the server is down.
  ASSERT_TRUE(eventually([&] { return generalRetriesFailed(console) >= 5; }, 30s));
  const auto status = plugin->connectionStatusString();
  EXPECT_TRUE(status == "Not Connected" || status == "Connecting") << status;
  EXPECT_EQ(host->logTexts(), std::vector<std::string>{"CG3Plugin: failed to connect"});

  ASSERT_TRUE(emulator->restart());
  ASSERT_TRUE(connected());
  ASSERT_TRUE(tableMatchesServer());
  EXPECT_EQ(host->logTexts(), (std::vector<std::string>{"CG3Plugin: failed to connect",
                                                        "CG3Plugin: successfully connected"}));

  // Lost, and the server stays down for several more retries.
  const auto before = generalRetriesFailed(console);
  emulator->stop();
  ASSERT_TRUE(eventually([&] { return generalRetriesFailed(console) >= before + 5; }, 30s));
  EXPECT_EQ(host->logTexts(), (std::vector<std::string>{"CG3Plugin: failed to connect",
                                                        "CG3Plugin: successfully connected",
                                                        "CG3Plugin: lost connection"}));
  EXPECT_NE(plugin->connectionStatusString(), "Connected");
  ASSERT_TRUE(emulator->restart());
  ASSERT_TRUE(connected());
  EXPECT_TRUE(tableMatchesServer());
}

}  // namespace
