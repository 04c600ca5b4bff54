// The host's plug-in loader and the bundles it opens: a bundle's information and resources,
// the module's entry points, and every way a bundle can be unusable, each with its reason.
#include "host/PluginLoader.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/Bundle.h"
#include "support/ConsoleCapture.h"

namespace fs = std::filesystem;

namespace {

// A fresh directory under the system's temporary directory, removed afterwards.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "didi-loader-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place and creates the directory. If it fails, path_ stays
    // empty, and the destructor then has nothing to remove.
    if (::mkdtemp(pattern.data())) path_ = pattern;
  }
  ~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void writeFile(const fs::path& path, const std::string& text) {
  // Binary mode writes the text byte for byte, so the junk module file holds exactly the given
  // string.
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// Builds <root>/<name> with an optional Info.json and an optional module copied from `module`.
fs::path makeBundle(const fs::path& root, const std::string& name, std::optional<std::string> info,
                    const std::string& module = {},
                    const std::string& moduleName = "libPlugin.so") {
  const fs::path dir = root / name;
  // Resources is created for every bundle, including those meant to fail, so the cases differ only
  // in their Info.json and module.
  fs::create_directories(dir / "Resources");
  if (info) writeFile(dir / "Info.json", *info);
  // A module is copied only when a source path is given. Otherwise the Info.json names an
  // executable that does not exist.
  if (!module.empty()) fs::copy_file(module, dir / moduleName);
  return dir;
}

// The executable name is pasted into the JSON unescaped, so the names used here must not contain
// quotes or backslashes.
std::string infoNaming(const std::string& executable) {
  return R"({"CFBundleShortVersionString": "1.2.3", "CFBundleExecutable": ")" + executable +
         R"("})";
}

}  // namespace

TEST(Bundle, ReadsItsInformationDictionaryAndFindsResources) {
  TempDir root;
  const auto dir = makeBundle(root.path(), "Good.plugin", infoNaming("libPlugin.so"));
  writeFile(dir / "Resources" / "Settings.ui", "<ui/>");
  didi::Error error;
  // A trailing slash is added to the path, yet bundlePath() is still expected to equal the
  // directory without it.
  const auto bundle = didi::Bundle::open(dir.string() + "/", &error);
  ASSERT_TRUE(bundle) << error.localizedDescription;
  EXPECT_EQ(bundle->bundlePath(), dir.string());
  EXPECT_EQ(bundle->objectForInfoDictionaryKey("CFBundleShortVersionString"), "1.2.3");
  EXPECT_EQ(bundle->objectForInfoDictionaryKey("Missing"), std::nullopt);
  EXPECT_EQ(bundle->pathForResource("Settings.ui"), (dir / "Resources" / "Settings.ui").string());
  EXPECT_EQ(bundle->pathForResource("Absent.ui"), std::nullopt);
  // A resource name that climbs out of Resources with ".." is refused, even though Info.json
  // really exists one level up.
  EXPECT_EQ(bundle->pathForResource("../Info.json"), std::nullopt);
  EXPECT_EQ(bundle->executablePath(), (dir / "libPlugin.so").string());
}

TEST(Bundle, ExecutableNameThatLeavesTheBundleIsRefused) {
  TempDir root;
  // None of these names is a plain file name directly inside the bundle. Each one must leave
  // executablePath() empty, while the bundle itself still opens.
  const char* names[] = {"../libEvil.so", "/usr/lib/libc.so.6", "sub/lib.so", "..", ".", ""};
  int i = 0;
  for (const char* name : names) {
    const auto dir = makeBundle(root.path(), "B" + std::to_string(i++), infoNaming(name));
    const auto bundle = didi::Bundle::open(dir.string());
    ASSERT_TRUE(bundle);
    EXPECT_EQ(bundle->executablePath(), std::nullopt) << name;
  }
  // A CFBundleExecutable that is not a string also gives no executable path.
  const auto dir = makeBundle(root.path(), "NotString", R"({"CFBundleExecutable": 3})");
  EXPECT_EQ(didi::Bundle::open(dir.string())->executablePath(), std::nullopt);
}

TEST(PluginLoader, EveryBrokenBundleGivesNoneOneConsoleLineAndAnErrorSayingWhy) {
  TempDir root;
  struct Case {
    const char* what;
    fs::path dir;
    const char* expected;  // part of the error's description
  };
  // Each row breaks its bundle in one way only, and the expected text is matched as a substring of
  // the error's description. The refuse.plugin row uses the same test module that loads
  // successfully below, and expects its create call to return no plug-in.
  const Case cases[] = {
      {"no directory", root.path() / "Absent.plugin", "No bundle directory"},
      {"no Info.json", makeBundle(root.path(), "NoInfo.plugin", std::nullopt),
       "Info.json is missing"},
      {"malformed Info.json", makeBundle(root.path(), "Bad.plugin", "{\"CFBundleExecutable\": "),
       "malformed"},
      {"Info.json not an object", makeBundle(root.path(), "Array.plugin", "[\"libPlugin.so\"]"),
       "malformed"},
      {"no CFBundleExecutable", makeBundle(root.path(), "NoExe.plugin", "{}"),
       "CFBundleExecutable"},
      {"executable outside the bundle",
       makeBundle(root.path(), "Escape.plugin", infoNaming("../libPlugin.so")),
       "CFBundleExecutable"},
      {"module missing", makeBundle(root.path(), "NoModule.plugin", infoNaming("libPlugin.so")),
       "missing or not loadable"},
      {"module not loadable",
       [&] {
         // An immediately invoked lambda lets this row build the bundle and then overwrite its
         // module with junk, all inside the array initialiser.
         const auto dir = makeBundle(root.path(), "Garbage.plugin", infoNaming("libPlugin.so"));
         writeFile(dir / "libPlugin.so", "this is not a shared object");
         return dir;
       }(),
       "missing or not loadable"},
      {"no entry points",
       makeBundle(root.path(), "NoEntry.plugin", infoNaming("libPlugin.so"), LOADER_TEST_NOENTRY),
       "VerantoDidiPluginCreate"},
      {"create refused",
       makeBundle(root.path(), "refuse.plugin", infoNaming("libPlugin.so"), LOADER_TEST_PLUGIN),
       "returned no plug-in"},
  };
  for (const auto& c : cases) {
    // A new capture for each row, so the count below sees only this row's output.
    ConsoleCapture console;
    didi::Error error;
    std::shared_ptr<VerantoDidiPluginProtocol> plugin;
    // loadPlugin must report a failure through its null result and the error, never by throwing.
    EXPECT_NO_THROW(plugin = didi::loadPlugin(c.dir.string(), &error)) << c.what;
    EXPECT_EQ(plugin, nullptr) << c.what;
    EXPECT_EQ(error.domain, didi::kBundleErrorDomain) << c.what;
    EXPECT_NE(error.localizedDescription.find(c.expected), std::string::npos)
        << c.what << ": " << error.localizedDescription;
    // Exactly one console line naming the bundle path is expected for each failure, neither none
    // nor a repeat.
    EXPECT_EQ(console.count(c.dir.string()), 1u) << c.what;
  }
}

TEST(PluginLoader, UnloadableModuleErrorCarriesTheLoadersReason) {
  TempDir root;
  // The file exists but is not a shared object, so the dynamic loader itself refuses it, and its
  // message must be passed on.
  const auto dir = makeBundle(root.path(), "Garbage.plugin", infoNaming("libPlugin.so"));
  writeFile(dir / "libPlugin.so", "this is not a shared object");
  didi::Error error;
  EXPECT_EQ(didi::loadPlugin(dir.string(), &error), nullptr);
  // dlerror names the file and why it was refused.
  EXPECT_NE(error.localizedDescription.find("libPlugin.so:"), std::string::npos)
      << error.localizedDescription;
}

TEST(PluginLoader, LoadsThePluginWithItsBundlePathAndDestroysItWithTheLastReference) {
  TempDir root;
  // Both the module and the executable name are libLoader.so, so the loader must follow
  // CFBundleExecutable rather than look for libPlugin.so.
  const auto dir = makeBundle(root.path(), "Loader.plugin", infoNaming("libLoader.so"),
                              LOADER_TEST_PLUGIN, "libLoader.so");
  ConsoleCapture console;
  didi::Error error;
  auto plugin = didi::loadPlugin(dir.string(), &error);
  ASSERT_NE(plugin, nullptr) << error.localizedDescription;
  EXPECT_EQ(plugin->pluginName(), "Loader Test");
  // The version string is expected to equal the bundle directory, which shows that the plug-in
  // received its bundle path.
  EXPECT_EQ(plugin->pluginVersionString(), dir.string());
  auto second = plugin;
  // Dropping one of the two references must not destroy the plug-in. The destruction line appears
  // exactly once, and only after the last reference is gone.
  plugin.reset();
  EXPECT_FALSE(console.contains("LoaderTestPlugin destroyed"));
  second.reset();
  EXPECT_EQ(console.count("LoaderTestPlugin destroyed"), 1u);
}
