#pragma once
// A command written to "CG3ComingNext", read into the dictionary the countdown works from:
//   #<start>#<duration>#<project> <field> <text>#...#
// giving {"startTime", "duration", "textFields": {"<project> <field>": "<text>", ...}}.
// Reading never fails: what it rejects leaves the dictionary empty or partial, and each
// rejection is kept as the technical-log line that reports it. Pure: it logs nothing itself.
#include <string>
#include <vector>

#include <boost/json/object.hpp>

class ComingNextCommand {
 public:
  explicit ComingNextCommand(const std::string& command);

  // Possibly empty or partial.
  const boost::json::object& dictionary() const { return dictionary_; }
  // The log lines of what was rejected, in the order met. The plug-in writes them as problems
  // at level 1, without notifying the user.
  const std::vector<std::string>& rejections() const { return rejections_; }

 private:
  boost::json::object dictionary_;
  std::vector<std::string> rejections_;
};
