#pragma once
// One server of the pair and how a command is carried out on it, shared by the pair's source
// files (ServerPair.cpp, ServerPair+Restore.cpp, ServerPair+Comparison.cpp). Private to them.
#include <atomic>
#include <memory>

#include "client/RESTCGController.h"
#include "platform/Observable.h"
#include "platform/SerialQueue.h"
#include "platform/WorkInFlight.h"
#include "plugin/ServerPair.h"

// One server of the pair: its controller, the queue on which it gets the commands that are not
// sent on a caller's thread, and what the pair knows of its connection.
struct ServerPair::Server {
  Server(std::size_t i, std::shared_ptr<RESTCGController> c)
      : index(i),
        controller(std::move(c)),
        queue("com.veranto.didi.cg3.ServerPair", i == kMain ? "cg3-to-main" : "cg3-to-backup") {}

  const std::size_t index;
  const std::shared_ptr<RESTCGController> controller;
  didi::SerialQueue queue;
  // Commands sent to this server and not through yet, on its queue or on a caller's thread:
  // its closing lets them out first, and the comparison waits for them.
  const std::shared_ptr<didi::WorkInFlight> commands = std::make_shared<didi::WorkInFlight>();
  // Of those, the ones on its queue: a command that finds any goes behind them.
  std::atomic<int> queued{0};
  // Its connection was lost, or an attempt failed, since communication was last started.
  std::atomic<bool> failed{false};
  // The plug-in closed its connection (the host's stop, a connection test, new settings): the
  // report of that loss, which comes later on the main thread, is no failure. Until the next
  // connection.
  std::atomic<bool> closedOnPurpose{false};
  // A reset into the default states (or a restore) that its connection asked for before its
  // list was loaded.
  std::atomic<bool> resetPending{false};
  // Its connection was lost without the plug-in closing it (the server restarted, the network
  // failed) while restores were wanted: the next connection brings it back to the wanted state.
  std::atomic<bool> restorePending{false};
  didi::Observation listReloaded;
  // The backup's controller reports to this (the main controller reports to the owner).
  std::shared_ptr<RESTCGController_Delegate> reports;
};

namespace serverpair {

// Runs `command` on `server` on this thread, as the server's own records decide: by name, with
// its unique IDs. True when a request went out. The pair (for the owner's view of a written
// text) may be gone: a command sent before still goes out.
bool execute(ServerPair::Server& server, const ServerCommand& command,
             const std::shared_ptr<ServerPair_Owner>& owner);

}  // namespace serverpair
