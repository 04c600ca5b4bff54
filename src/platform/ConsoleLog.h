#pragma once
// The process's diagnostic console log: one stderr line per message, with the time and the
// process name, for developers (never the host's technical log). Tests can add a sink to read
// the lines that the code under test writes.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace didi {

// Any thread. Writes "YYYY-MM-DD HH:MM:SS.mmm process[pid:tid] line" to stderr and hands the
// bare line to every sink.
void consoleLog(std::string_view line);

template <class... Args>
void consoleLogf(fmt::format_string<Args...> format, Args&&... args) {
  consoleLog(fmt::format(format, std::forward<Args>(args)...));
}

using ConsoleSink = std::function<void(std::string_view line)>;

// Sinks get the bare line (without time or process prefix), on the logging thread.
// A sink must not log itself. Removal waits for no call in flight.
std::uint64_t addConsoleSink(ConsoleSink sink);
void removeConsoleSink(std::uint64_t id);

// When false, lines go only to the sinks (the reference host's interactive console uses this
// to keep the terminal readable; the default is true).
void setConsoleLogToStderr(bool enabled);

}  // namespace didi
