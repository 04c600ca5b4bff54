// Coming-next commands as the host writes them to "CG3ComingNext": the parser, and the
// countdown's decision for the parsed window at a few playback positions.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/support/FuzzSupport.h"
#include "platform/JsonText.h"
#include "plugin/ComingNextCommand.h"
#include "plugin/ComingNextCountdown.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ComingNextCommand command{std::string(fuzz::text(data, size))};
  const auto& dictionary = command.dictionary();
  for (const auto& rejection : command.rejections()) {
    if (rejection.rfind("CG3Plugin: ", 0) != 0) __builtin_trap();
  }
  const auto number = [&](const char* key) -> double {
    const auto* v = dictionary.if_contains(key);
    return v && v->is_number() ? v->to_number<double>() : 0.0;
  };
  const double start = number("startTime");
  const double duration = number("duration");
  for (const double position : {0.0, 1.0, start, start + duration, -start, 1e300}) {
    for (const bool running : {false, true}) {
      (void)ComingNextCountdown::comingNextStepFor(position, 100.0, start, duration, running);
    }
  }
  if (const auto* fields = dictionary.if_contains("textFields"); fields && !fields->is_object()) {
    __builtin_trap();
  }
  return 0;
}
