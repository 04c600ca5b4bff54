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

#include "platform/Runtime.h"

namespace didi {

struct ConsoleLog::State {
  std::mutex sinksMutex;
  std::uint64_t nextId = 1;
  std::vector<std::pair<std::uint64_t, std::shared_ptr<const ConsoleSink>>> sinks;
  // Serialises the stderr writes of this process, so that a line longer than the pipe's
  // atomic-write size still never interleaves with another thread's line.
  std::mutex writeMutex;
  std::atomic<bool> toStderr{true};
};

namespace {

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
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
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

ConsoleLog::ConsoleLog() : state_(std::make_unique<State>()) {}

ConsoleLog::~ConsoleLog() = default;

void ConsoleLog::log(std::string_view line) {
  State& state = *state_;
  if (state.toStderr.load(std::memory_order_relaxed)) {
    // The prefix and the line are written one after the other under the lock rather than
    // joined: a line can be large (the project list dump of a big show), and a copy of it only
    // to prepend a few characters would double its memory.
    const std::string prefix = fmt::format("{} {}[{}:{}] ", timestamp(), processName(), ::getpid(),
                                           static_cast<long>(::syscall(SYS_gettid)));
    const bool endsLine = !line.empty() && line.back() == '\n';
    std::lock_guard lock(state.writeMutex);
    writeAll(prefix);
    writeAll(line);
    if (!endsLine) writeAll("\n");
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

std::uint64_t ConsoleLog::addSink(ConsoleSink sink) {
  auto shared = std::make_shared<const ConsoleSink>(std::move(sink));
  std::lock_guard lock(state_->sinksMutex);
  const std::uint64_t id = state_->nextId++;
  state_->sinks.emplace_back(id, std::move(shared));
  return id;
}

void ConsoleLog::removeSink(std::uint64_t id) {
  std::shared_ptr<const ConsoleSink> removed;  // destroyed after the lock is released
  std::lock_guard lock(state_->sinksMutex);
  for (auto it = state_->sinks.begin(); it != state_->sinks.end(); ++it) {
    if (it->first == id) {
      removed = std::move(it->second);
      state_->sinks.erase(it);
      break;
    }
  }
}

void ConsoleLog::setToStderr(bool enabled) {
  state_->toStderr.store(enabled, std::memory_order_relaxed);
}

void consoleLog(std::string_view line) {
  Runtime::instance().consoleLog().log(line);
}

std::uint64_t addConsoleSink(ConsoleSink sink) {
  return Runtime::instance().consoleLog().addSink(std::move(sink));
}

void removeConsoleSink(std::uint64_t id) {
  Runtime::instance().consoleLog().removeSink(id);
}

void setConsoleLogToStderr(bool enabled) {
  Runtime::instance().consoleLog().setToStderr(enabled);
}

}  // namespace didi
