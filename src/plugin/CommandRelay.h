#pragma once
// The mirror of one controller's commands onto another CG server's controller: each command is
// repeated there by name, in the order it came, on a serial queue of the relay's own. The caller
// (a host thread, a countdown tick) never waits for the other server, and a server that does
// not answer holds back only the commands relayed to it.
//
// Lifetime: each queued command holds the relay's state (the queue and the target), so the
// commands queued when the owner drops the relay still go out, on the queue's thread, and
// nobody waits for them.
#include <functional>
#include <memory>
#include <string>

#include "client/CommandMirror.h"
#include "platform/WorkInFlight.h"

class RESTCGController;

class CommandRelay final : public CommandMirror {
 public:
  // `threadName` names the queue's thread in a debugger; `afterEach` (if any) runs on it after
  // each command (a write the server takes may bring no report: the text was already the one
  // the client shows).
  CommandRelay(std::shared_ptr<RESTCGController> target, const std::string& threadName,
               std::function<void()> afterEach = {});
  ~CommandRelay() override;
  CommandRelay(const CommandRelay&) = delete;
  CommandRelay& operator=(const CommandRelay&) = delete;

  void projectCommand(ProjectAction action, const std::string& projectName) override;
  void textCommand(const std::string& text, const std::string& fieldName,
                   const std::string& projectName) override;
  void resetValuesToDefaults() override;
  void projectCommandIfNeeded(ProjectAction action, const std::string& projectName) override;
  void textCommandIfNeeded(const std::string& text, const std::string& fieldName,
                           const std::string& projectName) override;

  // Commands queued and not yet through: the target's disconnect lets them out first.
  const std::shared_ptr<didi::WorkInFlight>& commandsGoingOut() const { return inFlight_; }

 private:
  struct State;
  void relay(void (*command)(RESTCGController&, const std::string&, const std::string&,
                             const std::string&),
             std::string a, std::string b = {}, std::string c = {});

  const std::shared_ptr<didi::WorkInFlight> inFlight_ = std::make_shared<didi::WorkInFlight>();
  std::shared_ptr<State> state_;
};
