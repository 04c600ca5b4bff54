#include "platform/ConsoleLog.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace didi {
namespace {

struct ConsoleState {
  std::mutex sinksMutex;
  std::uint64_t nextId = 1;
  std::vector<std::pair<std::uint64_t, std::shared_ptr<const ConsoleSink>>> sinks;
  // Serialises the stderr writes of this process, so that a line longer than the pipe's
  // atomic-write size still never interleaves with another thread's line.
  std::mutex writeMutex;
  std::atomic<bool> toStderr{true};
};

// Never destroyed: threads that outlive main() (the global pool, detached queues) may still log
// while static destructors run.
ConsoleState& consoleState() {
  static ConsoleState* const state = std::make_unique<ConsoleState>().release();
  return *state;
}

const char* processName() {
#ifdef __GLIBC__
  return program_invocation_short_name;
#else
  return "process";
#endif
}

std::string timestamp() {
  const auto now = std::chrono::system_clock::now();
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
      1000;
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[32];
  const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return fmt::format("{}.{:03d}", std::string_view(text, n), static_cast<int>(millis));
}

void writeAll(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere to report a broken stderr
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

void consoleLog(std::string_view line) {
  ConsoleState& state = consoleState();
  if (state.toStderr.load(std::memory_order_relaxed)) {
    std::string text = fmt::format("{} {}[{}:{}] {}", timestamp(), processName(), ::getpid(),
                                   static_cast<long>(::syscall(SYS_gettid)), line);
    if (text.empty() || text.back() != '\n') text.push_back('\n');
    std::lock_guard lock(state.writeMutex);
    writeAll(text);
  }

  // Sinks are called outside the lock, from a snapshot: a sink removed meanwhile may get this
  // one last line, and removal never waits for a sink call in flight.
  std::vector<std::shared_ptr<const ConsoleSink>> sinks;
  {
    std::lock_guard lock(state.sinksMutex);
    if (state.sinks.empty()) return;
    sinks.reserve(state.sinks.size());
    for (const auto& entry : state.sinks) sinks.push_back(entry.second);
  }
  for (const auto& sink : sinks) {
    try {
      (*sink)(line);
    } catch (...) {
      // A failing sink must not take the logging thread down with it.
    }
  }
}

std::uint64_t addConsoleSink(ConsoleSink sink) {
  ConsoleState& state = consoleState();
  auto shared = std::make_shared<const ConsoleSink>(std::move(sink));
  std::lock_guard lock(state.sinksMutex);
  const std::uint64_t id = state.nextId++;
  state.sinks.emplace_back(id, std::move(shared));
  return id;
}

void removeConsoleSink(std::uint64_t id) {
  ConsoleState& state = consoleState();
  std::shared_ptr<const ConsoleSink> removed;  // destroyed after the lock is released
  std::lock_guard lock(state.sinksMutex);
  for (auto it = state.sinks.begin(); it != state.sinks.end(); ++it) {
    if (it->first == id) {
      removed = std::move(it->second);
      state.sinks.erase(it);
      break;
    }
  }
}

void setConsoleLogToStderr(bool enabled) {
  consoleState().toStderr.store(enabled, std::memory_order_relaxed);
}

}  // namespace didi
