#pragma once
// What the coming-next countdown needs from its owner (the plug-in): the host, whose playback
// status drives the ticks, the host's technical log, and the owner's view of the texts the
// countdown writes.
#include <cstdint>
#include <memory>
#include <string>

#include "host/VerantoDidiPluginProtocol_Delegate.h"

class CGProject;
class RESTCGController;

class ComingNextCountdown_Delegate {
 public:
  virtual ~ComingNextCountdown_Delegate() = default;

  // The controller the countdown's commands go to (with a backup server, the one that feeds
  // the table; it repeats them on the other); never null, asked afresh by every step.
  virtual std::shared_ptr<RESTCGController> tableController() const = 0;
  // The host, or none while it has set none; asked afresh by every tick.
  virtual std::shared_ptr<VerantoDidiPluginProtocol_Delegate> hostDelegate() const = 0;
  // Any thread; a host may answer by waiting for one of its own threads, so the countdown never
  // calls it with its lock held.
  virtual void writeStringToTechnicalLog(const std::string& line, bool isProblem,
                                         std::int32_t logLevel, bool notifyUser) = 0;
  // The countdown has written the text of `project`'s field `fieldName` (taken by the server or
  // not): the owner shows that field's text as the controller now knows it. The server's report
  // of a text this client wrote changes nothing the owner shows, so the writer tells it.
  virtual void textOfFieldWritten(const std::shared_ptr<CGProject>& project,
                                  const std::string& fieldName) = 0;
};
