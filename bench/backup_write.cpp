// A host write with a backup CG server configured, against the same write without one, under
// the same conditions: three plug-ins against one main emulator, one alone, one paired with a
// backup emulator, one paired with a backup that never answers a command (a black hole: its
// requests hang until the idle timeout). Each emulator runs in a process of its own
// (cg3-emulator on 127.0.0.1, driven through its standard input), as real servers run on
// machines of their own: their threads do not share this process with the plug-ins'. "On" to a
// project attribute, median and p99 over 1,000 writes each. Prints figures; never fails.
//
// Every write starts from the same state: before each one, of any of the three, the project is
// put back to "Stopped" on the main server and every plug-in has heard of it, and the writer's
// own "Playing" report is awaited after it. The three kinds take turns (in rotating order), so
// a drift of the machine's load reaches them alike.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <boost/json/object.hpp>

#include "platform/ConsoleLog.h"
#include "plugin/VerantoCG3DidiPlugin.h"
#include "support/Eventually.h"
#include "support/FakeDidiHost.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kWrites = 1000;

struct Figures {
  double medianMs;
  double p99Ms;
};

Figures figures(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 99 / 100)]};
}

// cg3-emulator in a process of its own, on a port the system picks; one command line in, one
// answer line out. Quits when its input closes.
class EmulatorProcess {
 public:
  EmulatorProcess() {
    int in[2];
    int out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::string path = CG3_EMULATOR_EXECUTABLE;
    std::string port = "--port=0";
    char* argv[] = {path.data(), port.data(), nullptr};
    const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    input_ = in[1];
    output_ = fdopen(out[0], "r");
    if (rc != 0 || output_ == nullptr) return;
    const auto first = line();
    const auto colon = first.rfind(':');
    if (first.rfind("listening on ", 0) == 0 && colon != std::string::npos) {
      port_ = std::stoi(first.substr(colon + 1));
    }
  }
  ~EmulatorProcess() { quit(); }
  EmulatorProcess(const EmulatorProcess&) = delete;
  EmulatorProcess& operator=(const EmulatorProcess&) = delete;

  // Ends the emulator (it runs on when its input merely closes) and waits for it.
  void quit() {
    if (input_ >= 0) {
      (void)command("quit");
      close(input_);
      input_ = -1;
    }
    if (output_ != nullptr) {
      std::fclose(output_);
      output_ = nullptr;
    }
    if (pid_ > 0) {
      int status = 0;
      waitpid(pid_, &status, 0);
      pid_ = -1;
    }
  }

  bool started() const { return port_ > 0; }
  int port() const { return port_; }
  // Sends one command and returns its answer ("ok", a value or "error: ...").
  std::string command(const std::string& text) {
    const std::string sent = text + "\n";
    if (write(input_, sent.data(), sent.size()) != static_cast<ssize_t>(sent.size())) return {};
    return line();
  }

 private:
  std::string line() {
    char buffer[4096];
    if (output_ == nullptr || std::fgets(buffer, sizeof buffer, output_) == nullptr) return {};
    std::string text = buffer;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }

  pid_t pid_ = -1;
  int input_ = -1;
  FILE* output_ = nullptr;
  int port_ = 0;
};

boost::json::object settingsFor(const EmulatorProcess& main, const EmulatorProcess* second) {
  boost::json::object settings{{"cgServerIPAddress", "127.0.0.1"},
                               {"cgServerPort", main.port()},
                               {"cgServerPassword", "5807"}};
  if (second) {
    settings["cgBackupServerIPAddress"] = "127.0.0.1";
    settings["cgBackupServerPort"] = second->port();
    settings["cgBackupServerPassword"] = "5807";
  }
  return settings;
}

}  // namespace

int main() {
  didi::setConsoleLogToStderr(false);
  EmulatorProcess mainServer;
  EmulatorProcess backup;
  EmulatorProcess blackHole;
  if (!mainServer.started() || !backup.started() || !blackHole.started()) {
    std::printf("backup_write: the emulators did not start\n");
    return 0;
  }
  // [0] alone, [1] with a backup, [2] with a black-holed backup.
  std::array<std::shared_ptr<VerantoCG3DidiPlugin>, 3> plugins;
  std::array<std::shared_ptr<FakeDidiHost>, 3> hosts;
  const std::array<boost::json::object, 3> settings{settingsFor(mainServer, nullptr),
                                                    settingsFor(mainServer, &backup),
                                                    settingsFor(mainServer, &blackHole)};
  for (std::size_t i = 0; i < plugins.size(); ++i) {
    hosts[i] = std::make_shared<FakeDidiHost>();
    plugins[i] = VerantoCG3DidiPlugin::create(std::nullopt);
    plugins[i]->setDelegate(hosts[i]);
    plugins[i]->setDefaultSettings(settings[i]);
  }
  const auto ready = [&](const VerantoCG3DidiPlugin& plugin) {
    const auto backup = plugin.backupController();
    return plugin.cgController()->isConnected() &&
           plugin.cgController()->projectWithName("Lower_Third") &&
           (!backup || (backup->isConnected() && backup->projectWithName("Lower_Third")));
  };
  if (!eventually(
          [&] {
            return std::all_of(plugins.begin(), plugins.end(), [&](auto& p) { return ready(*p); });
          },
          std::chrono::seconds(20))) {
    std::printf("backup_write: the plug-ins did not connect\n");
    return 0;
  }
  // From now on the black hole takes the commands and never answers them.
  if (blackHole.command("reply blackhole projects/lower-third/play") != "ok") {
    std::printf("backup_write: the black hole did not take its mode\n");
    return 0;
  }

  const auto resetToStopped = [&] {
    // Both servers: the backup's request goes out as the main one's does.
    if (mainServer.command("status lower-third Stopped") != "ok" ||
        backup.command("status lower-third Stopped") != "ok") {
      return false;
    }
    return eventually(
        [&] {
          return std::all_of(plugins.begin(), plugins.end(), [&](auto& p) {
            const auto second = p->backupController();
            return p->cgController()->isProjectWithNameStopped("Lower_Third") &&
                   (p != plugins[1] || second->isProjectWithNameStopped("Lower_Third"));
          });
        },
        std::chrono::seconds(5));
  };
  std::array<std::vector<double>, 3> ms;
  bool stalled = false;
  for (int i = 0; i < kWrites && !stalled; ++i) {
    for (std::size_t turn = 0; turn < plugins.size(); ++turn) {
      const std::size_t kind = (turn + static_cast<std::size_t>(i)) % plugins.size();
      if (!resetToStopped()) {
        std::printf("backup_write: the plug-ins did not learn the stopped status\n");
        stalled = true;
        break;
      }
      const auto t0 = Clock::now();
      plugins[kind]->setValue("On", "CG3Project Lower_Third");
      ms[kind].push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      // The writer's servers have reported the start (the backup's too: its request goes out
      // after the main one's, and must not land after the next reset).
      (void)eventually(
          [&] {
            const auto second = plugins[kind]->backupController();
            return plugins[kind]->cgController()->isProjectWithNamePlaying("Lower_Third") &&
                   (kind != 1 || second->isProjectWithNamePlaying("Lower_Third"));
          },
          std::chrono::seconds(5));
    }
  }
  if (ms[0].empty() || ms[1].empty() || ms[2].empty()) return 0;
  const auto alone = figures(ms[0]);
  const auto paired = figures(ms[1]);
  const auto holed = figures(ms[2]);
  std::printf(
      "backup_write: %zu writes of \"On\" each, alone / with a backup / with a black-holed "
      "backup, taking turns, each from \"Stopped\", each emulator a process of its own on "
      "127.0.0.1\n",
      ms[0].size());
  std::printf("  without a backup        : median %.3f ms  p99 %.3f ms\n", alone.medianMs,
              alone.p99Ms);
  std::printf("  with a backup           : median %.3f ms  p99 %.3f ms  (%.2fx, %.2fx)\n",
              paired.medianMs, paired.p99Ms, paired.medianMs / alone.medianMs,
              paired.p99Ms / alone.p99Ms);
  std::printf("  with a black-holed one  : median %.3f ms  p99 %.3f ms  (%.2fx, %.2fx)\n",
              holed.medianMs, holed.p99Ms, holed.medianMs / alone.medianMs,
              holed.p99Ms / alone.p99Ms);
  // For scripts/bench.
  std::printf("@ backup_write_median_ms %.4f %.4f\n", paired.medianMs, alone.medianMs);
  std::printf("@ backup_blackholed_p99_ms %.4f %.4f\n", holed.p99Ms, alone.p99Ms);
  // The black hole's hanging requests are not waited for: the process ends with them, once the
  // emulators have quit.
  std::fflush(stdout);
  mainServer.quit();
  backup.quit();
  blackHole.quit();
  std::_Exit(0);
}
