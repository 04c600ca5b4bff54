// The settings view in a process without a Qt widget application (a console host): none, with
// one console line, and the plug-in goes on working.
#include <gtest/gtest.h>

#include "platform/Bundle.h"
#include "plugin/VerantoCG3DidiPlugin.h"
#include "support/ConsoleCapture.h"
#include "ui/CG3SettingsViewController.h"

namespace {

TEST(PluginSettingsView, ConsoleHostGetsNoViewAndOneConsoleLineEachTime) {
  auto bundle = didi::Bundle::open(CG3_TEST_BUNDLE_DIR);
  ASSERT_TRUE(bundle);
  struct Case {
    const char* name;
    SettingsViewController::Factory factory;
  };
  const Case cases[] = {{"the Qt page's factory", CG3SettingsViewController::factory()},
                        {"no factory", {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ConsoleCapture console;
    auto plugin = VerantoCG3DidiPlugin::create(bundle, {.settingsView = c.factory});
    EXPECT_EQ(plugin->settingsView(), nullptr);
    EXPECT_EQ(console.count("settings view"), 1u);
    EXPECT_EQ(plugin->settingsView(), nullptr);
    EXPECT_EQ(console.count("settings view"), 2u);
    EXPECT_EQ(plugin->settingsViewController(), nullptr);
    EXPECT_EQ(plugin->pluginName(), "Veranto CG 3");
  }
}

}  // namespace
