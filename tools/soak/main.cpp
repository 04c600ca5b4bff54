// cg3-soak: the plug-in against the CG server emulator in one process for a long time, under
// random host writes, server events, coming-next commands and server restarts, with the real
// WebSocket timing (reconnection backing off up to 10 s). Every sampling period it prints the
// process's resident memory, thread count and open file descriptors; at the end it compares
// the last third of the samples with the first third and fails when any of them kept growing,
// or when the host's table does not end equal to the server's state.
//
//   cg3-soak [--minutes M] [--sample-seconds S] [--seed N]
#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "platform/ConsoleLog.h"
#include "support/Eventually.h"
#include "support/FaultKit.h"
#include "support/PluginWithEmulator.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// One reading of the process: resident memory in MB, and thread and open descriptor counts.
struct Sample {
  double rssMB = 0;
  int threads = 0;
  int fds = 0;
};

// Reads the Linux /proc files: "VmRSS:   204800 kB" gives 204800 / 1024 = 200.0 MB, since strtod
// skips the blanks and stops at " kB". If the fd folder cannot be opened, fds stays 0.
Sample sampleProcess() {
  Sample s;
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) s.rssMB = std::strtod(line.c_str() + 6, nullptr) / 1024.0;
    if (line.rfind("Threads:", 0) == 0) s.threads = std::atoi(line.c_str() + 8);
  }
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (readdir(dir) != nullptr) ++s.fds;
    closedir(dir);
    s.fds -= 3;  // ".", ".." and the directory itself
  }
  return s;
}

// Grows without bound: every sample of the last third lies above every sample of the first
// third by more than the tolerance.
bool keepsGrowing(const std::vector<double>& values, double tolerance) {
  // With fewer than three samples a third would be empty and max_element's result could not be
  // dereferenced; such short runs count as bounded.
  if (values.size() < 3) return false;
  // With 10 samples, third is 3: samples 0 to 2 are compared with 7 to 9, and the middle four play
  // no part.
  const std::size_t third = values.size() / 3;
  const double firstMax = *std::max_element(values.begin(), values.begin() + third);
  const double lastMin = *std::min_element(values.end() - third, values.end());
  // First-third maximum 120 and tolerance 8: the run fails only if every last-third sample exceeds
  // 128.
  return lastMin > firstMax + tolerance;
}

// Bumped by the worker threads while the sampling loop prints them, hence atomics.
struct Counters {
  std::atomic<long> writes{0};
  std::atomic<long> events{0};
  std::atomic<long> commands{0};
  std::atomic<long> restarts{0};
};

}  // namespace

// Flags are read in pairs; an unknown flag or a trailing lone argument is skipped. atof gives 0
// for a non-number, and zero minutes takes no sample at all.
int main(int argc, char** argv) {
  double minutes = 30;
  double sampleSeconds = 60;
  std::uint32_t seed = std::random_device{}();
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--minutes") minutes = std::atof(argv[i + 1]);
    if (arg == "--sample-seconds") sampleSeconds = std::atof(argv[i + 1]);
    if (arg == "--seed") seed = static_cast<std::uint32_t>(std::strtoul(argv[i + 1], nullptr, 10));
  }
  std::cout << fmt::format("soak: {} minutes, a sample every {} s, seed {}", minutes, sampleSeconds,
                           seed)
            << std::endl;
  // stdout keeps only the soak's own report lines.
  didi::setConsoleLogToStderr(false);

  PluginWithEmulator rig;
  if (!rig.emulatorStarted()) {
    std::cerr << "soak: the emulator did not start\n";
    return 2;
  }
  // The emulator lives in this process, so its request log counts in the resident memory measured;
  // capping it at 1000 entries keeps it out of the growth check.
  rig.emulator->setRequestLogCapacity(1000);
  rig.createPlugin();
  if (!rig.applySettingsAndWaitForTable(rig.serverSettings(), 30s)) {
    std::cerr << "soak: the plug-in did not connect\n";
    return 2;
  }
  rig.host->setPlayback(0, 100);

  Counters counters;
  std::atomic<bool> done{false};
  std::mutex emulatorMutex;  // restarts and events take turns (stop/restart are not reentrant)
  std::vector<std::thread> threads;
  // reconnectSeconds is filled by the restart thread under this lock and read only after every
  // thread has joined.
  std::mutex reconnectMutex;
  std::vector<double> reconnectSeconds;

  // Host writes from two threads.
  for (int t = 0; t < 2; ++t) {
    // Each thread derives its own seed from --seed, so a seed repeats the random choices, though
    // thread timing still varies.
    threads.emplace_back([&, s = seed + 1 + t] {
      std::mt19937 rng(s);
      while (!done) {
        const auto names = rig.plugin->attributeNames();
        if (!names.empty()) {
          // writes counts each pick, including attributes that are neither projects nor texts and
          // so get no write.
          const auto& name = names[rng() % names.size()];
          if (name.starts_with("CG3Project ")) {
            rig.plugin->setValue(rng() % 2 ? "On" : "Off", name);
          } else if (name.starts_with("CG3Text ")) {
            rig.plugin->setValue("soak " + std::to_string(rng() % 1000), name);
          }
          ++counters.writes;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5 + rng() % 50));
      }
    });
  }
  // Server events: statuses, texts, projects coming and going.
  threads.emplace_back([&, s = seed + 10] {
    // extra counts the added soak-N projects, at most 5; removal takes the highest number, so the
    // names stay soak-1 to soak-extra.
    std::mt19937 rng(s);
    int extra = 0;
    while (!done) {
      {
        std::lock_guard lock(emulatorMutex);
        // Four equally likely events, issued under emulatorMutex so none lands in the middle of a
        // stop or restart.
        switch (rng() % 4) {
          case 0:
            rig.emulator->setProjectStatus(rng() % 2 ? "weather" : "breaking-news",
                                           rng() % 2 ? "Playing" : "Stopped");
            break;
          case 1:
            rig.emulator->changeItem("lower-third", "lt-title",
                                     {{"text", "title " + std::to_string(rng() % 100)}});
            break;
          case 2:
            if (extra < 5) {
              ++extra;
              rig.emulator->addProject(
                  boost::json::object{{"uniqueID", "soak-" + std::to_string(extra)},
                                      {"displayName", "Soak " + std::to_string(extra)},
                                      {"status", "Stopped"},
                                      {"published", true},
                                      {"items", boost::json::array{}}});
            }
            break;
          default:
            // Post-decrement: removes soak-3 when extra is 3, then leaves 2.
            if (extra > 0) rig.emulator->removeProject("soak-" + std::to_string(extra--));
            break;
        }
        ++counters.events;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20 + rng() % 200));
    }
  });
  // Coming-next commands and a playback position that moves through their windows.
  threads.emplace_back([&, s = seed + 20] {
    std::mt19937 rng(s);
    double position = 0;
    while (!done) {
      // Each 200 ms step sends a command with 1 chance in 10, otherwise clears it with 1 in 25.
      if (rng() % 10 == 0) {
        rig.plugin->setValue(
            fmt::format("#{}#{}#Weather Temperature {} C#", rng() % 60, 1 + rng() % 20, rng() % 30),
            "CG3ComingNext");
        ++counters.commands;
      } else if (rng() % 25 == 0) {
        rig.plugin->setValue("", "CG3ComingNext");
        ++counters.commands;
      }
      // Position climbs 1 per step and wraps after 100; the pair is (40, 60) at position 40, about
      // 20 s per cycle.
      position = position >= 100 ? 0 : position + 1;
      rig.host->setPlayback(position, 100 - position);
      std::this_thread::sleep_for(200ms);
    }
  });
  // Server restarts every 20 to 60 s, down for up to 3 s.
  threads.emplace_back([&, s = seed + 30] {
    std::mt19937 rng(s);
    while (!done) {
      // Waits 20 to 59 s, checking done every 100 ms so that shutdown is not held up by the wait.
      const auto wait = Clock::now() + std::chrono::seconds(20 + rng() % 40);
      while (!done && Clock::now() < wait) std::this_thread::sleep_for(100ms);
      if (done) break;
      {
        std::lock_guard lock(emulatorMutex);
        // The lock is released for the downtime, so server events keep reaching the stopped
        // emulator.
        rig.emulator->stop();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 3000));
      // Reconnection time is counted from the restart, not from the stop.
      const auto restarted = Clock::now();
      {
        std::lock_guard lock(emulatorMutex);
        rig.emulator->restart();
      }
      ++counters.restarts;
      // A reconnection slower than 60 s is not recorded, so the count printed at the end can be
      // below the restarts.
      if (eventually([&] { return rig.plugin->connectionStatusString() == "Connected"; }, 60s)) {
        std::lock_guard lock(reconnectMutex);
        reconnectSeconds.push_back(std::chrono::duration<double>(Clock::now() - restarted).count());
      }
    }
  });

  std::vector<double> rss;
  std::vector<double> threadCounts;
  std::vector<double> fds;
  const auto start = Clock::now();
  // With the defaults, period is 60 s and end lies 1800 s on: 30 samples, at 60, 120, ..., 1800 s.
  const auto period =
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(sampleSeconds));
  const auto end = start + std::chrono::duration_cast<Clock::duration>(
                               std::chrono::duration<double>(minutes * 60));
  for (auto nextSample = start + period; nextSample <= end; nextSample += period) {
    // sleep_until on absolute times keeps slow iterations from pushing later samples back.
    std::this_thread::sleep_until(nextSample);
    rig.host->clear();  // the fake host keeps every line it gets: not the plug-in's memory
    const auto s = sampleProcess();
    rss.push_back(s.rssMB);
    threadCounts.push_back(s.threads);
    fds.push_back(s.fds);
    std::cout << fmt::format(
                     "soak: {:6.1f} min  rss {:7.1f} MB  threads {:3}  fds {:4}  writes {}  "
                     "events {}  commands {}  restarts {}  status '{}'",
                     std::chrono::duration<double>(Clock::now() - start).count() / 60, s.rssMB,
                     s.threads, s.fds, counters.writes.load(), counters.events.load(),
                     counters.commands.load(), counters.restarts.load(),
                     rig.plugin->connectionStatusString())
              << std::endl;
  }
  // Every worker is stopped and joined before the checks, so nothing changes the table while it is
  // compared.
  done = true;
  for (auto& t : threads) t.join();

  int status = 0;
  rig.plugin->setValue("", "CG3ComingNext");
  // Covers a last restart that did not bring the emulator up.
  if (!rig.emulator->isRunning()) rig.emulator->restart();
  faultkit::Table expected;
  faultkit::Table actual;
  // Retries for up to 60 s, rebuilding both tables each time; the last pair is kept for the
  // failure report.
  const bool same = eventually(
      [&] {
        rig.plugin->defaultSettingsHaveChanged();
        expected = faultkit::expectedTable(rig.emulator->projects());
        actual = faultkit::actualTable(*rig.plugin);
        return expected == actual;
      },
      60s);
  if (!same) {
    std::cout << "soak: FAIL the table differs from the server's state\nexpected:\n"
              << faultkit::describe(expected) << "actual:\n"
              << faultkit::describe(actual);
    status = 1;
  }
  double slowest = 0;
  for (double s : reconnectSeconds) slowest = std::max(slowest, s);
  std::cout << fmt::format("soak: {} restarts, slowest reconnection {:.2f} s (backoff cap 10 s)",
                           reconnectSeconds.size(), slowest)
            << std::endl;
  // The rss tolerance is the larger of 8 MB and 15% of the first sample: 120 MB gives 18 MB, 40 MB
  // gives 8 MB.
  const struct {
    const char* name;
    const std::vector<double>& values;
    double tolerance;
  } checks[] = {{"rss (MB)", rss, std::max(8.0, rss.empty() ? 0 : rss.front() * 0.15)},
                {"threads", threadCounts, 4},
                {"open fds", fds, 8}};
  for (const auto& check : checks) {
    const bool grows = keepsGrowing(check.values, check.tolerance);
    std::cout << fmt::format("soak: {:9} first {:7.1f}  last {:7.1f}  {}", check.name,
                             check.values.empty() ? 0 : check.values.front(),
                             check.values.empty() ? 0 : check.values.back(),
                             grows ? "FAIL keeps growing" : "bounded")
              << std::endl;
    // Any growing measure fails the run with status 1 even when the table matched; setup failures
    // return 2.
    if (grows) status = 1;
  }
  std::cout << (status == 0 ? "soak: PASS" : "soak: FAIL") << std::endl;
  return status;
}
