/*
 * Parses a coming-next command by splitting it on '#' into start, duration and field entries, then
 * splitting each entry on spaces into project, field and text. The first failed check stops the
 * parse, except a bad field entry, which is logged and skipped.
 */
#include "plugin/ComingNextCommand.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "platform/NumberParsing.h"
#include "platform/StringComponents.h"

namespace json = boost::json;

namespace {

// Length in characters (code points of UTF-8 text), not bytes.
std::size_t characterCount(const std::string& text) {
  // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx): "é" is 0xC3 0xA9, and only
  // 0xC3 counts, giving 1.
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

}  // namespace

ComingNextCommand::ComingNextCommand(const std::string& command) {
  // Shorter commands are ignored silently: no dictionary and no rejection.
  if (characterCount(command) < 6) return;
  if (command.front() != '#') {
    rejections_.emplace_back("CG3Plugin: incorrect coming next value: it does not start with '#'");
    return;
  }
  const auto components = didi::componentsSeparatedBy(command, '#');
  if (components.size() < 3) {
    rejections_.emplace_back("CG3Plugin: incorrect coming next value: not enough components");
    return;
  }
  // Stored before the duration is checked, so a zero duration leaves only startTime.
  dictionary_["startTime"] = didi::parseLeadingDouble(components[1]);
  const double duration = didi::parseLeadingDouble(components[2]);
  if (duration == 0) {
    rejections_.emplace_back(
        "CG3Plugin: incorrect coming next value: invalid duration value (second component)");
    return;
  }
  dictionary_["duration"] = duration;

  json::object textFields;
  // The last component (after the final "#") is never read: every field entry is closed by "#".
  for (std::size_t i = 3; i + 1 < components.size(); ++i) {
    const auto words = didi::componentsSeparatedBy(components[i], ' ');
    if (words.size() < 3) {
      rejections_.push_back("CG3Plugin: incorrect coming next value: invalid text field string: '" +
                            components[i] + "'");
      continue;
    }
    // Words from the third on are rejoined with single spaces; a repeated project and field
    // overwrites the earlier entry.
    std::string text = words[2];
    for (std::size_t w = 3; w < words.size(); ++w) text += " " + words[w];
    textFields[words[0] + " " + words[1]] = text;
  }
  dictionary_["textFields"] = std::move(textFields);
}
