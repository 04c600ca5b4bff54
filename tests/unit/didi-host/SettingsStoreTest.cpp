/*
 * Checks where the settings store puts its default file while environment variables are held at
 * known values. ScopedEnv saves a variable's earlier value, sets or clears the variable, and
 * restores the old value when it is destroyed. Nested scopes therefore unwind in reverse order.
 */
#include "SettingsStore.h"

#include <stdlib.h>

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace {

// Sets (or unsets, with none) an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    // The old value is saved before the change so that the destructor can restore it. A variable
    // that was absent at first is cleared again.
    if (const char* old = ::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(SettingsStoreDefaultPath, FollowsXdgConfigHomeElseHomeConfig) {
  const ScopedEnv home("HOME", "/home/op");
  {
    const ScopedEnv xdg("XDG_CONFIG_HOME", "/srv/config");
    EXPECT_EQ(SettingsStore::defaultPath(), "/srv/config/didi-host/settings.json");
  }
  // Runs once with XDG_CONFIG_HOME unset and once with it set to an empty string. Both runs expect
  // the HOME/.config fallback.
  for (const std::optional<std::string>& unset : {std::optional<std::string>{}, {""}}) {
    const ScopedEnv xdg("XDG_CONFIG_HOME", unset);
    EXPECT_EQ(SettingsStore::defaultPath(), "/home/op/.config/didi-host/settings.json");
  }
}

}  // namespace
