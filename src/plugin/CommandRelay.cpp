/*
 * Repeats commands on a target RESTCGController by queuing each one as a task on a serial queue
 * owned by a shared State. relay() counts every command in inFlight_ before it is queued and ends
 * that count when the task finishes, so a disconnect can wait for them. The plain commands send
 * straight through the target's commandsWithoutMirror() or setRelayedValue. The IfNeeded variants
 * check the target's records on the queue first and send only what differs. Tasks run in queue
 * order, each one followed by afterEach when it is set.
 */
#include "plugin/CommandRelay.h"

#include <utility>

#include "client/ProjectCommands.h"
#include "client/RESTCGController.h"
#include "model/CGProject.h"
#include "platform/SerialQueue.h"

struct CommandRelay::State {
  State(std::shared_ptr<RESTCGController> t, const std::string& threadName,
        std::function<void()> after)
      : target(std::move(t)),
        afterEach(std::move(after)),
        queue("com.veranto.didi.cg3.CommandRelay", threadName) {}
  const std::shared_ptr<RESTCGController> target;
  const std::function<void()> afterEach;
  didi::SerialQueue queue;
};

CommandRelay::CommandRelay(std::shared_ptr<RESTCGController> target, const std::string& threadName,
                           std::function<void()> afterEach)
    : state_(std::make_shared<State>(std::move(target), threadName, std::move(afterEach))) {}

CommandRelay::~CommandRelay() = default;

void CommandRelay::relay(void (*command)(RESTCGController&, const std::string&, const std::string&,
                                         const std::string&),
                         std::string a, std::string b, std::string c) {
  // Counted before queuing, so commandsGoingOut() never reads zero while a task is still waiting
  // in the queue.
  inFlight_->begin();
  // The task holds the state: the last one to finish lets the queue go on its own thread.
  state_->queue.async([state = state_, inFlight = inFlight_, command, a = std::move(a),
                       b = std::move(b), c = std::move(c)] {
    // Declared first in the task, so it is destroyed last: the count ends after both the command
    // and afterEach, on any exit from the task, including an exception.
    struct Done {
      didi::WorkInFlight& inFlight;
      ~Done() { inFlight.end(); }
    } done{*inFlight};
    command(*state->target, a, b, c);
    if (state->afterEach) state->afterEach();
  });
}

// Repeated through the target's own commands, which mirror nowhere (else two servers would
// relay each command back and forth), and which log a failure as the target's.
void CommandRelay::projectCommand(ProjectAction action, const std::string& projectName) {
  // The relay passes only strings to a captureless function, so Start goes out as the request word
  // "play" and the lambda maps "play" back to the action name "start".
  const char* word = action == ProjectAction::Start   ? "play"
                     : action == ProjectAction::Pause ? "pause"
                                                      : "stop";
  relay(
      [](RESTCGController& target, const std::string& actionWord, const std::string& name,
         const std::string&) {
        const std::string actionName = actionWord == "play" ? "start" : actionWord;
        (void)target.commandsWithoutMirror().sendProjectRequestForName(actionWord, actionName,
                                                                       name);
      },
      word, projectName);
}

void CommandRelay::textCommand(const std::string& text, const std::string& fieldName,
                               const std::string& projectName) {
  relay([](RESTCGController& target, const std::string& value, const std::string& field,
           const std::string& project) { (void)target.setRelayedValue(value, field, project); },
        text, fieldName, projectName);
}

// Decided on the relay's queue, after the commands relayed before, by the target's records as
// they are then.
void CommandRelay::projectCommandIfNeeded(ProjectAction action, const std::string& projectName) {
  // Pause is relayed unconditionally, without any check of the target's records.
  if (action == ProjectAction::Pause) {
    projectCommand(action, projectName);
    return;
  }
  relay(
      [](RESTCGController& target, const std::string& start, const std::string& name,
         const std::string&) {
        const auto project = target.projectWithName(name);
        if (!project) return;  // a project the target does not show: nothing to catch up
        // The action travels as "1" or "0": a start for a project already playing, or a stop for
        // one already stopped, sends nothing.
        if (start == "1" ? project->isPlaying() : project->isStopped()) return;
        (void)target.commandsWithoutMirror().sendProjectRequestForName(
            start == "1" ? "play" : "stop", start == "1" ? "start" : "stop", name);
      },
      action == ProjectAction::Start ? "1" : "0", projectName);
}

void CommandRelay::textCommandIfNeeded(const std::string& text, const std::string& fieldName,
                                       const std::string& projectName) {
  relay(
      [](RESTCGController& target, const std::string& value, const std::string& field,
         const std::string& project) {
        // Text attributes are looked up as "<project> <field>"; project "Lower" with field "Name"
        // reads "Lower Name", and an equal value skips the write.
        if (target.valueForTextFieldAttributeWithName(project + " " + field) == value) return;
        (void)target.setRelayedValue(value, field, project);
      },
      text, fieldName, projectName);
}

void CommandRelay::resetValuesToDefaults() {
  // This command needs no arguments, so all three strings are empty.
  relay([](RESTCGController& target, const std::string&, const std::string&,
           const std::string&) { target.commandsWithoutMirror().resetValuesToDefaults(); },
        {});
}
