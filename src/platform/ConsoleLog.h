#pragma once
#include "platform/SdkExport.h"
// The process's diagnostic console log: one stderr line per message, with the time and the
// process name, for developers (never the host's technical log). Tests can add a sink to read
// the lines that the code under test writes.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace didi {

using ConsoleSink = std::function<void(std::string_view line)>;

// The log's state: the sinks and the stderr switch. The process's one log belongs to the
// runtime (Runtime::consoleLog), so that it outlives every thread that may still log; the free
// functions below reach it.
class DIDI_SDK_API ConsoleLog {
 public:
  ConsoleLog();
  ~ConsoleLog();
  ConsoleLog(const ConsoleLog&) = delete;
  ConsoleLog& operator=(const ConsoleLog&) = delete;

  void log(std::string_view line);
  std::uint64_t addSink(ConsoleSink sink);
  void removeSink(std::uint64_t id);
  void setToStderr(bool enabled);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Any thread. Writes "YYYY-MM-DD HH:MM:SS.mmm process[pid:tid] line" to stderr and hands the
// bare line to every sink.
DIDI_SDK_API void consoleLog(std::string_view line);

template <class... Args>
void consoleLogf(fmt::format_string<Args...> format, Args&&... args) {
  consoleLog(fmt::format(format, std::forward<Args>(args)...));
}

// Sinks get the bare line (without time or process prefix), on the logging thread.
// A sink must not log itself. Removal waits for no call in flight.
DIDI_SDK_API std::uint64_t addConsoleSink(ConsoleSink sink);
DIDI_SDK_API void removeConsoleSink(std::uint64_t id);

// When false, lines go only to the sinks (the reference host's interactive console uses this
// to keep the terminal readable; the default is true).
DIDI_SDK_API void setConsoleLogToStderr(bool enabled);

}  // namespace didi
