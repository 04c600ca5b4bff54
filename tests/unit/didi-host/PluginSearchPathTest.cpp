#include "PluginSearchPath.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

// A fresh tree under the system's temporary directory, laid out like an install prefix beside a
// build folder:  <root>/prefix/bin, <root>/prefix/share/didi/plugins, <root>/build/bin.
class Tree {
 public:
  Tree() {
    std::string pattern = (fs::temp_directory_path() / "didi-search-XXXXXX").string();
    if (::mkdtemp(pattern.data())) root_ = pattern;
    for (const char* dir : {"prefix/bin", "prefix/share/didi/plugins", "build/bin", "a", "b"}) {
      fs::create_directories(root_ / dir);
    }
  }
  ~Tree() {
    std::error_code ec;
    if (!root_.empty()) fs::remove_all(root_, ec);
  }
  fs::path operator/(const std::string& relative) const { return root_ / relative; }
  std::string str(const std::string& relative) const { return (root_ / relative).string(); }

  // A bundle folder; with Info.json it is one the search accepts.
  void bundle(const std::string& folder, bool withInfo = true) const {
    fs::create_directories(root_ / folder / "Test.plugin");
    if (withInfo) std::ofstream(root_ / folder / "Test.plugin" / "Info.json") << "{}";
  }
  void markBuildTree() const { std::ofstream(root_ / "build" / "CMakeCache.txt") << ""; }

 private:
  fs::path root_;
};

constexpr const char* kInstalled = "../share/didi/plugins";
constexpr const char* kBuild = "..";

TEST(PluginSearchPath, OrderIsVariableThenInstalledFolderThenBuildTreeOnlyWhenRunFromOne) {
  Tree tree;
  tree.markBuildTree();
  const std::string variable = ":" + tree.str("a") + "::" + tree.str("b") + ":";
  // An installed host: the variable's folders (empty entries skipped), then its plug-in folder;
  // the folder above bin/ is no build tree, so it is not searched.
  EXPECT_EQ(
      PluginSearchPath(variable.c_str(), tree.str("prefix/bin"), kInstalled, kBuild).folders(),
      (std::vector<std::string>{tree.str("a"), tree.str("b"),
                                tree.str("prefix/share/didi/plugins")}));
  // A host run from a build tree also searches the build folder, last.
  EXPECT_EQ(PluginSearchPath(nullptr, tree.str("build/bin"), kInstalled, kBuild).folders(),
            (std::vector<std::string>{tree.str("build/share/didi/plugins"), tree.str("build")}));
  // Without a known executable folder only the variable counts; unset and empty mean nothing.
  EXPECT_EQ(PluginSearchPath(tree.str("a").c_str(), "", kInstalled, kBuild).folders(),
            std::vector<std::string>{tree.str("a")});
  EXPECT_TRUE(PluginSearchPath(nullptr, "", kInstalled, kBuild).folders().empty());
  EXPECT_TRUE(PluginSearchPath("::", "", kInstalled, kBuild).folders().empty());
}

struct FindCase {
  const char* name;
  std::vector<std::string> bundlesIn;  // folders holding Test.plugin with Info.json
  std::vector<std::string> emptyIn;    // folders holding Test.plugin without Info.json
  bool buildTree;
  std::optional<std::string> expected;  // the folder the bundle is taken from
};

void PrintTo(const FindCase& c, std::ostream* os) {
  *os << c.name;
}

class PluginSearchPathFind : public testing::TestWithParam<FindCase> {};

TEST_P(PluginSearchPathFind, TakesTheFirstFolderHoldingABundleWithInfo) {
  const auto& c = GetParam();
  Tree tree;
  for (const auto& folder : c.bundlesIn) tree.bundle(folder);
  for (const auto& folder : c.emptyIn) tree.bundle(folder, false);
  if (c.buildTree) tree.markBuildTree();
  const std::string variable = tree.str("a") + ":" + tree.str("b");
  const auto exeDir = tree.str(c.buildTree ? "build/bin" : "prefix/bin");
  const auto found =
      PluginSearchPath(variable.c_str(), exeDir, kInstalled, kBuild).find("Test.plugin");
  if (!c.expected) {
    EXPECT_EQ(found, std::nullopt);
  } else {
    EXPECT_EQ(found, (tree / *c.expected / "Test.plugin").string());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PluginSearchPathFind,
    testing::Values(
        FindCase{"VariableBeatsInstalled", {"b", "prefix/share/didi/plugins"}, {}, false, "b"},
        FindCase{"EarlierVariableEntryWins", {"a", "b"}, {}, false, "a"},
        FindCase{"BundleWithoutInfoIsSkipped", {"b"}, {"a"}, false, "b"},
        FindCase{"InstalledFolderWhenVariableHasNone",
                 {"prefix/share/didi/plugins"},
                 {},
                 false,
                 "prefix/share/didi/plugins"},
        FindCase{"BuildTreeBundle", {"build"}, {}, true, "build"},
        FindCase{"InstalledHostIgnoresFolderAboveBin", {"prefix"}, {}, false, std::nullopt},
        FindCase{"NothingAnywhere", {}, {"a"}, false, std::nullopt}),
    [](const testing::TestParamInfo<FindCase>& info) { return std::string(info.param.name); });

}  // namespace
