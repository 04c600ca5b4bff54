#pragma once
// What the coming-next countdown needs from its owner (the plug-in): the host, whose playback
// status drives the ticks, the host's technical log, and the CG servers its commands go to.
#include <cstdint>
#include <memory>
#include <string>

#include "host/VerantoDidiPluginProtocol_Delegate.h"

class ServerPair;

class ComingNextCountdown_Delegate {
 public:
  virtual ~ComingNextCountdown_Delegate() = default;

  // The servers the countdown's commands go to (each one that needs a command gets it); never
  // null.
  virtual std::shared_ptr<ServerPair> servers() const = 0;
  // The host, or none while it has set none; asked afresh by every tick.
  virtual std::shared_ptr<VerantoDidiPluginProtocol_Delegate> hostDelegate() const = 0;
  // Any thread; a host may answer by waiting for one of its own threads, so the countdown never
  // calls it with its lock held.
  virtual void writeStringToTechnicalLog(const std::string& line, bool isProblem,
                                         std::int32_t logLevel, bool notifyUser) = 0;
};
