// The whole reference host at scale: a didi-host process in JSON-lines mode, with the plug-in
// loaded, mirroring an emulator (in this process) of 10 and then 1,000 published projects x 10
// text fields. Measured once the table is complete and every project's socket is open and
// refreshed: the time from the settings to the complete table and the host's thread count;
// then, at rest (kRest later, when nothing has happened since), the host process's resident
// memory: VmRSS and its peak VmHWM, split into its own memory (RssAnon: heap and stacks) and
// mapped files (RssFile). Its own memory is also shown at the moment the table was complete,
// before the allocator gave back what the reload freed. Prints figures; never fails.
//
// CG3_BENCH_HOST_WRAPPER, when set, is a program to run didi-host under (e.g. heaptrack); the
// memory figures are then the wrapper's process's.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/json/serialize.hpp>

#include "ShowFixture.h"
#include "platform/ConsoleLog.h"
#include "support/Eventually.h"
#include "support/LocalEmulator.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kItems = 10;
// A host at rest holds what it needs for hours; the plug-in gives freed memory back a second
// after a reload's last burst.
constexpr auto kRest = std::chrono::seconds(3);

std::string statusField(pid_t pid, const std::string& name) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(name + ":", 0) == 0) {
      std::istringstream fields(line.substr(name.size() + 1));
      std::string value;
      fields >> value;
      return value;
    }
  }
  return "0";
}

class HostProcess {
 public:
  bool start(const std::string& outputPath) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args;
    if (const char* wrapper = std::getenv("CG3_BENCH_HOST_WRAPPER"); wrapper && *wrapper) {
      args.emplace_back(wrapper);
    }
    args.insert(args.end(), {CG3_DIDI_HOST, "--json", "--bundle", CG3_TEST_BUNDLE_DIR});
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[0]);
    input_ = fds[1];
    output_ = outputPath;
    return rc == 0;
  }
  void send(const std::string& line) {
    const std::string text = line + "\n";
    (void)!write(input_, text.data(), text.size());
  }
  // The first line of the host's output, from where the last look ended, that holds `needle`.
  std::optional<std::string> outputLine(const std::string& needle) {
    std::ifstream in(output_);
    in.seekg(offset_);
    std::string line;
    while (std::getline(in, line)) {
      if (in.eof()) break;  // a line still being written
      offset_ += static_cast<std::streamoff>(line.size() + 1);
      if (line.find(needle) != std::string::npos) return line;
    }
    return std::nullopt;
  }
  void stop() {
    send(R"({"cmd":"quit"})");
    close(input_);
    int status = 0;
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (Clock::now() > deadline) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        break;
      }
      usleep(10000);
    }
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = 0;
  int input_ = -1;
  std::string output_;
  std::streamoff offset_ = 0;
};

struct Figures {
  int projects;
  bool complete;
  double tableSeconds;
  long rssKiB;
  long hwmKiB;
  // The resident memory split: the process's own heap and stacks, and mapped files (the
  // shared libraries' pages, Qt's among them, which the plug-in's settings page links).
  long anonKiB;
  long fileKiB;
  long anonAtCompleteKiB;
  long threads;
};

Figures measure(int projects) {
  Figures f{projects, false, 0, 0, 0, 0, 0, 0, 0};
  const auto server = startLocalEmulator(showFixture(projects, kItems));
  if (!server) return f;
  auto& emulator = *server;
  emulator.setRequestLogCapacity(static_cast<std::size_t>(projects) * 4 + 64);
  HostProcess host;
  // The host's output goes to a file in the system's temporary directory ($TMPDIR or /tmp).
  const std::string output =
      (std::filesystem::temp_directory_path() /
       ("cg3-bench-host-" + std::to_string(getpid()) + "-" + std::to_string(projects) + ".jsonl"))
          .string();
  if (!host.start(output)) return f;

  const auto start = Clock::now();
  host.send(boost::json::serialize(
      boost::json::object{{"cmd", "settings"},
                          {"value", boost::json::object{{"cgServerIPAddress", "127.0.0.1"},
                                                        {"cgServerPort", emulator.port()},
                                                        {"cgServerPassword", "5807"}}}}));
  const auto refreshed = [&] {
    // A status refresh is a GET of "projects/<id>" (no further segment).
    const auto statusRefreshes = emulator.countRequests([](const auto& r) {
      return r.method == "GET" && r.path.starts_with("projects/p") &&
             r.path.find('/', 9) == std::string::npos;
    });
    return statusRefreshes >= static_cast<std::size_t>(projects);
  };
  // Complete: the last field of the last project is in the host's table, every socket is open
  // and every opening's refresh made.
  const std::string last = "CG3Text Project_" + std::to_string(projects - 1) + " Field_9";
  int id = 0;
  f.complete = eventually(
      [&] {
        if (emulator.openWebSocketCount() != static_cast<std::size_t>(projects) + 1) return false;
        ++id;
        host.send(R"({"cmd":"get","name":")" + last + R"(","id":)" + std::to_string(id) + "}");
        std::optional<std::string> reply;
        eventually(
            [&] {
              reply = host.outputLine(R"("id":)" + std::to_string(id) + "}");
              return reply.has_value();
            },
            std::chrono::seconds(10));
        return reply && reply->find("text 9") != std::string::npos && refreshed();
      },
      std::chrono::seconds(180));
  f.tableSeconds = std::chrono::duration<double>(Clock::now() - start).count();
  f.threads = std::atol(statusField(host.pid(), "Threads").c_str());
  f.anonAtCompleteKiB = std::atol(statusField(host.pid(), "RssAnon").c_str());
  std::this_thread::sleep_for(kRest);
  f.rssKiB = std::atol(statusField(host.pid(), "VmRSS").c_str());
  f.hwmKiB = std::atol(statusField(host.pid(), "VmHWM").c_str());
  f.anonKiB = std::atol(statusField(host.pid(), "RssAnon").c_str());
  f.fileKiB = std::atol(statusField(host.pid(), "RssFile").c_str());
  host.stop();
  std::remove(output.c_str());
  return f;
}

}  // namespace

int main() {
  didi::setConsoleLogToStderr(false);
  signal(SIGPIPE, SIG_IGN);
  std::printf("host_scale: didi-host --json mirroring N projects x %d text fields\n", kItems);
  std::printf("  %8s %10s %12s %12s %12s %12s %20s %8s\n", "projects", "table s", "VmRSS MiB",
              "VmHWM MiB", "RssAnon MiB", "RssFile MiB", "RssAnon at table MiB", "threads");
  std::vector<Figures> all;
  for (const int projects : {10, 1000}) {
    const auto f = measure(projects);
    all.push_back(f);
    std::printf("  %8d %10.3f %12.1f %12.1f %12.1f %12.1f %20.1f %8ld%s\n", f.projects,
                f.tableSeconds, f.rssKiB / 1024.0, f.hwmKiB / 1024.0, f.anonKiB / 1024.0,
                f.fileKiB / 1024.0, f.anonAtCompleteKiB / 1024.0, f.threads,
                f.complete ? "" : " (incomplete)");
  }
  // For scripts/bench.
  std::printf("@ host_anon_mib %.2f\n", all[1].anonKiB / 1024.0);
  std::printf("@ host_file_mib %.2f\n", all[1].fileKiB / 1024.0);
  std::printf("@ host_rss_mib %.2f\n", all[1].rssKiB / 1024.0);
  std::printf("@ host_threads %ld %ld\n", all[1].threads, all[0].threads);
  return 0;
}
