// minimal-host: the smallest useful Didi host. It loads the Veranto CG 3 bundle, connects it to
// a CG server, prints the plug-in's attribute table and writes one attribute.
//
//   minimal-host [--bundle DIR] HOST PORT PASSWORD [ATTRIBUTE VALUE]
//
// Without ATTRIBUTE it writes "Hello from minimal-host" into the first text field attribute.
//
// The threads, as in any host: the process's main thread runs the SDK's main loop (the plug-in
// waits there while it tells the host of a new attribute table), and the host's own work runs
// on another thread, the "host thread", which calls the plug-in.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/json/object.hpp>

#include "host/PluginLoader.h"
#include "host/VerantoDidiPluginProtocol.h"
#include "host/VerantoDidiPluginProtocol_Delegate.h"
#include "platform/Error.h"
#include "platform/MainThread.h"
#include "platform/Runtime.h"

namespace {

// What the plug-in tells its host: log lines are printed; a new attribute table wakes the host
// thread, which is waiting for the first one that lists the server's projects.
class Delegate : public VerantoDidiPluginProtocol_Delegate {
 public:
  void writeErrorStringToTechnicalLog(const std::string& line, std::int32_t logLevel,
                                      bool notifyUser) override {
    std::printf("log[%d%s] %s\n", logLevel, notifyUser ? ", notify" : "", line.c_str());
    std::fflush(stdout);
    if (logLevel <= 1) failed_ = true;  // 0: host not supported, 1: a failure
  }
  void attributesChangedForPluginName(const std::string&) override {
    {
      std::lock_guard lock(mutex_);
      ++tables_;
    }
    changed_.notify_all();
  }
  void attributeNamedChangedValue(const std::string& name, const std::string& value,
                                  const std::string&) override {
    std::printf("changed: %s = %s\n", name.c_str(), value.c_str());
    std::fflush(stdout);
  }

  // Host thread: waits until `ready` holds after a table change, or the deadline passes.
  template <class Pred>
  bool waitForTable(Pred ready, std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock lock(mutex_);
    for (;;) {
      const auto seen = tables_;
      lock.unlock();
      if (ready()) return true;
      lock.lock();
      if (!changed_.wait_until(lock, deadline, [&] { return tables_ != seen; })) return false;
    }
  }
  bool failed() const { return failed_.load(); }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t tables_ = 0;
  std::atomic<bool> failed_{false};
};

std::string join(const std::vector<std::string>& values) {
  std::string text;
  for (const auto& v : values) text += (text.empty() ? "" : "|") + v;
  return text;
}

void printTable(VerantoDidiPluginProtocol& plugin) {
  std::printf("%-40s %-14s %-10s %-24s %s\n", "attribute", "type", "direction", "value",
              "possible values");
  for (const auto& name : plugin.attributeNames()) {
    const auto possible = plugin.possibleValuesOfAttributeWithName(name);
    std::printf("%-40s %-14s %-10s %-24s %s\n", name.c_str(),
                plugin.typeOfAttributeWithName(name).c_str(),
                plugin.directionOfAttributeWithName(name).c_str(),
                plugin.currentValueOfAttributeWithName(name).c_str(),
                possible ? join(*possible).c_str() : "-");
  }
  std::fflush(stdout);
}

int usage() {
  std::fprintf(stderr, "usage: minimal-host [--bundle DIR] HOST PORT PASSWORD [ATTRIBUTE VALUE]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string bundle = std::string(MINIMAL_HOST_PLUGIN_DIR) + "/VerantoCG3.plugin";
  if (args.size() >= 2 && args[0] == "--bundle") {
    bundle = args[1];
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.size() != 3 && args.size() != 5) return usage();
  const std::string host = args[0];
  char* end = nullptr;
  const long port = std::strtol(args[1].c_str(), &end, 10);
  if (*end != '\0' || port <= 0 || port > 65535) return usage();
  const std::string password = args[2];
  std::optional<std::string> attribute;
  std::string value = "Hello from minimal-host";
  if (args.size() == 5) {
    attribute = args[3];
    value = args[4];
  }

  // This thread becomes the main thread: the SDK posts main-thread work to this loop.
  didi::MainLoop mainLoop;
  mainLoop.install();

  int status = 1;
  std::thread hostThread([&] {
    didi::Error error;
    auto plugin = didi::loadPlugin(bundle, &error);
    if (!plugin) {
      std::fprintf(stderr, "minimal-host: cannot load %s: %s\n", bundle.c_str(),
                   error.localizedDescription.c_str());
      mainLoop.quit();
      return;
    }
    auto delegate = std::make_shared<Delegate>();
    plugin->setDelegate(delegate);
    std::printf("loaded %s %s from %s\n", plugin->pluginName().c_str(),
                plugin->pluginVersionString().value_or("?").c_str(), bundle.c_str());

    // The settings dictionary; the plug-in connects as soon as it has it.
    plugin->setDefaultSettings(boost::json::object{
        {"cgServerIPAddress", host}, {"cgServerPort", port}, {"cgServerPassword", password}});

    // Wait for a table that holds the attribute to write (or any text field).
    std::string target;
    const bool ready = delegate->waitForTable(
        [&] {
          for (const auto& name : plugin->attributeNames()) {
            if (attribute ? name == *attribute : name.rfind("CG3Text ", 0) == 0) {
              target = name;
              return true;
            }
          }
          return false;
        },
        std::chrono::seconds(20));
    printTable(*plugin);
    if (!ready) {
      std::fprintf(stderr, "minimal-host: no attribute %s after connecting to %s:%ld\n",
                   attribute ? attribute->c_str() : "CG3Text ...", host.c_str(), port);
    } else {
      // Synchronous: returns once the CG server has answered (a failure is logged).
      plugin->setValue(value, target);
      std::printf("wrote %s = %s\n", target.c_str(), value.c_str());
      status = delegate->failed() ? 1 : 0;
    }

    plugin->stop();
    // Teardown while the main loop still runs: the plug-in's last work may need it.
    plugin.reset();
    mainLoop.quit();
  });

  mainLoop.run();
  hostThread.join();
  mainLoop.uninstall();
  // Stops and joins the SDK's threads before this host's objects go away.
  didi::Runtime::instance().shutdown();
  return status;
}
