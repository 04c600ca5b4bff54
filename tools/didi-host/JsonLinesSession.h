#pragma once
// The reference host's JSON-lines face, for scripts and tests: one JSON object per input line,
// one per output line. Replies come in the order of the commands; events (log lines, attribute
// notifications) may come between them. Every reply carries "ok" and, on failure, "error";
// the data of a reply sits under the command's name. A command with an "id" gets it back.
//
// Commands run on the calling (host) thread, one at a time.
#include <memory>
#include <string>

#include <boost/json/object.hpp>

#include "DidiHost.h"
#include "LineWriter.h"

class JsonLinesSession {
 public:
  JsonLinesSession(std::shared_ptr<DidiHost> host, LineWriter& out);

  // The events as output lines: {"event":"log",...}, {"event":"attributesChanged",...} and
  // {"event":"attributeChanged",...}.
  static DidiHost::Listener eventListener(LineWriter& out);

  // Handles one input line and writes its reply. Returns false once the session should end
  // ("quit"). Never throws.
  bool handleLine(const std::string& line);

 private:
  boost::json::object handleCommand(const boost::json::object& command, bool* quit);

  std::shared_ptr<DidiHost> host_;
  LineWriter& out_;
};
