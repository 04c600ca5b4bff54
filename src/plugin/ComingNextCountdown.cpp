#include "plugin/ComingNextCountdown.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <utility>

#include "host/VerantoDidiPluginProtocol_Delegate.h"
#include "platform/GlobalQueue.h"
#include "platform/StringComponents.h"
#include "plugin/ComingNextCommand.h"
#include "plugin/ServerPair.h"

namespace json = boost::json;

namespace {

constexpr const char* kComingNextStarting = "CG3Plugin: starting the coming next project";
constexpr const char* kComingNextStopping = "CG3Plugin: stopping the coming next project";

// A number of a dictionary as a double; missing, or not a number, reads as 0.
double numberFor(const json::object* dictionary, const char* key) {
  if (dictionary == nullptr) return 0;
  const auto* value = dictionary->if_contains(key);
  if (value == nullptr) return 0;
  if (value->is_double()) return value->get_double();
  if (value->is_int64()) return static_cast<double>(value->get_int64());
  if (value->is_uint64()) return static_cast<double>(value->get_uint64());
  return 0;
}

}  // namespace

ComingNextCountdown::ComingNextStep ComingNextCountdown::comingNextStepFor(
    double position, double remaining, double start, double duration, bool wasRunning) {
  const bool nothingPlaying = position == 0 || remaining == 0;
  bool stop = nothingPlaying && wasRunning;
  bool startStep = false;
  if (start < 0) start = (position + remaining) - std::fabs(start);  // -0 is not below 0
  const double end = start + duration;
  if (position < start) {
    if (wasRunning) stop = true;
  } else if (position < end) {
    // While nothing is playing (P or R of 0) a start is held back: otherwise the stop decided
    // above and this start would alternate on every tick, flapping the projects on and off air.
    if (!wasRunning && !nothingPlaying) startStep = true;
  } else {
    if (wasRunning) stop = true;
  }
  if (stop) return ComingNextStep::Stop;
  return startStep ? ComingNextStep::Start : ComingNextStep::None;
}

ComingNextCountdown::ComingNextCountdown(const std::shared_ptr<ComingNextCountdown_Delegate>& owner,
                                         ComingNextClock clock)
    : delegate_(*owner), weakOwner_(owner), countdownClock_(std::move(clock)) {}

std::shared_ptr<const json::object> ComingNextCountdown::comingNextDictionary() const {
  return comingNextDictionary_.load();
}

void ComingNextCountdown::setComingNextDictionary(std::shared_ptr<const json::object> dictionary) {
  comingNextDictionary_.store(std::move(dictionary));
}

bool ComingNextCountdown::hasComingNextTimer() const {
  std::lock_guard lock(comingNextMutex_);
  return comingNextTimer_ != nullptr;
}

json::object ComingNextCountdown::comingNextDictionaryWithString(const std::string& command) {
  ComingNextCommand parsed(command);
  for (const auto& rejection : parsed.rejections()) {
    delegate_.writeStringToTechnicalLog(rejection, true, didi::technicalLog::kFailure, false);
  }
  return parsed.dictionary();
}

void ComingNextCountdown::startComingNextTimerWithString(const std::string& command) {
  if (auto host = delegate_.hostDelegate();
      !host || !host->respondsToDidiPlaybackStatusDictionary()) {
    delegate_.writeStringToTechnicalLog("CG3Plugin: Didi version is not supported !", true,
                                        didi::technicalLog::kUnsupportedHost, true);
    return;
  }
  stopComingNextTimer();
  // Parsed without the lock: what it rejects goes to the host's log.
  auto dictionary = std::make_shared<const json::object>(comingNextDictionaryWithString(command));
  // The handler holds the owner weakly: the owner's destructor is what ends the timer, so an
  // owning reference here would keep a plug-in the host has dropped ticking forever. While it
  // holds the owner, this countdown (the owner's) lives too.
  std::weak_ptr<ComingNextCountdown_Delegate> weak = weakOwner_;
  std::shared_ptr<didi::RepeatingTimer> timer;
  ComingNextEnd replaced;
  {
    std::lock_guard lock(comingNextMutex_);
    // Another host thread may have armed its command since the caller's stop; this one, the
    // later, replaces it as it would have replaced it before.
    replaced = endComingNextLocked();
    setComingNextDictionary(std::move(dictionary));
    const std::uint64_t epoch = ++comingNextEpoch_;
    using namespace std::chrono_literals;
    timer = didi::RepeatingTimer::create(
        1s, 200ms, 1s,
        [this, weak, epoch] {
          if (const auto owner = weak.lock()) tick(epoch);
        },
        countdownClock_.executor, countdownClock_.scheduler);
    comingNextTimer_ = timer;
  }
  // Started without the lock; a timer another thread has ended meanwhile does not start.
  timer->start();
  finishComingNextEnd(std::move(replaced));
}

void ComingNextCountdown::stopComingNextTimer() {
  ComingNextEnd end;
  {
    std::lock_guard lock(comingNextMutex_);
    end = endComingNextLocked();
  }
  finishComingNextEnd(std::move(end));
}

ComingNextCountdown::ComingNextEnd ComingNextCountdown::endComingNextLocked() {
  ComingNextEnd end;
  if (!comingNextTimer_) return end;
  end.timer = std::move(comingNextTimer_);
  comingNextTimer_.reset();
  // Ticks of the ended timer that are already under way now see that they are stale, and a
  // start step still going out sees that it was overtaken.
  ++comingNextEpoch_;
  if (comingNextRunning_) {
    comingNextRunning_ = false;
    end.stopStep = true;
    if (!comingNextStartGoingOut_) {
      // The stop requests are this thread's own. A start step still going out may not have
      // sent its starts yet: stops sent now could reach the server before them, so that tick
      // sends them after its own requests instead.
      end.stopRequestsFor = comingNextDictionary();
      if (!end.stopRequestsFor) end.stopRequestsFor = std::make_shared<const json::object>();
      stepsGoingOut_->begin();
    }
  }
  return end;
}

void ComingNextCountdown::finishComingNextEnd(ComingNextEnd end) {
  // Safe from inside a tick of this very timer (a host that writes "CG3ComingNext" from a log
  // callback); no tick of it begins afterwards, and one under way finds its epoch stale.
  if (end.timer) end.timer->cancel();
  end.timer.reset();
  if (!end.stopStep) return;
  delegate_.writeStringToTechnicalLog(kComingNextStopping, false, didi::technicalLog::kInformation,
                                      false);
  if (!end.stopRequestsFor) return;
  // On the queue the ticks run on. The task holds the servers and the count, not this
  // countdown: the stops go out even when the owner is gone by then (its teardown ends the
  // countdown this way too), and each server's closing lets them through first.
  auto stops = [servers = delegate_.servers(), inFlight = stepsGoingOut_,
                dictionary = std::move(end.stopRequestsFor)] {
    // However the requests end, they no longer hold back starts or a closing connection.
    struct Done {
      didi::WorkInFlight& inFlight;
      ~Done() { inFlight.end(); }
    } done{*inFlight};
    comingNextStopRequests(*servers, *dictionary);
  };
  if (countdownClock_.executor) {
    countdownClock_.executor(std::move(stops));
  } else {
    didi::dispatchGlobal(std::move(stops));
  }
}

void ComingNextCountdown::comingNextStepDone(bool startStep) {
  if (startStep) {
    std::lock_guard lock(comingNextMutex_);
    comingNextStartGoingOut_ = false;
  }
  stepsGoingOut_->end();
}

void ComingNextCountdown::updateComingNext() {
  tick(std::nullopt);
}

void ComingNextCountdown::tick(std::optional<std::uint64_t> timerEpoch) {
  // On the global queue (or the caller's thread through updateComingNext). The host is asked
  // without the lock: it may answer only once one of its threads has finished writing
  // "CG3ComingNext", which takes the lock.
  if (timerEpoch) {
    std::lock_guard lock(comingNextMutex_);
    if (!comingNextTimer_ || *timerEpoch != comingNextEpoch_) return;  // no need to ask the host
  }
  std::optional<json::object> status;
  {
    auto host = delegate_.hostDelegate();
    if (!host || !host->respondsToDidiPlaybackStatusDictionary()) return;
    status = host->didiPlaybackStatusDictionary();
  }
  const json::object* statusObject = status ? &*status : nullptr;
  const double position = numberFor(statusObject, "position");
  const double remaining = numberFor(statusObject, "remaining");

  // Decide, and record the decision before anything is sent: a host call that comes in while
  // the requests go out sees the state they lead to.
  ComingNextStep step = ComingNextStep::None;
  std::shared_ptr<const json::object> dictionary;
  std::uint64_t epoch = 0;
  {
    std::lock_guard lock(comingNextMutex_);
    // A tick that was already under way when its timer was ended or replaced does nothing.
    if (timerEpoch && (!comingNextTimer_ || *timerEpoch != comingNextEpoch_)) return;
    epoch = comingNextEpoch_;
    dictionary = comingNextDictionary();
    step = comingNextStepFor(position, remaining, numberFor(dictionary.get(), "startTime"),
                             numberFor(dictionary.get(), "duration"), comingNextRunning_);
    // Held back while an older command's requests are still going out (a stop, or a start
    // about to be undone): sent now, this start could reach the server before them and be
    // undone by them. A later tick starts once they are through.
    if (step == ComingNextStep::Start && stepsGoingOut_->count() > 0) step = ComingNextStep::None;
    if (step == ComingNextStep::None) return;
    comingNextRunning_ = step == ComingNextStep::Start;
    comingNextStartGoingOut_ = step == ComingNextStep::Start;
    stepsGoingOut_->begin();
  }

  // However the step ends (an exception included), it no longer counts as going out, else every
  // later start would be held back for good.
  struct Done {
    ComingNextCountdown& self;
    bool startStep;
    ~Done() { self.comingNextStepDone(startStep); }
  } done{*this, step == ComingNextStep::Start};
  const json::object empty;
  const json::object& fields = dictionary ? *dictionary : empty;
  if (step == ComingNextStep::Stop) {
    delegate_.writeStringToTechnicalLog(kComingNextStopping, false,
                                        didi::technicalLog::kInformation, false);
    comingNextStopRequests(*delegate_.servers(), fields);
    return;
  }
  delegate_.writeStringToTechnicalLog(kComingNextStarting, false, didi::technicalLog::kInformation,
                                      false);
  const auto started = comingNextStartRequests(fields);
  bool overtaken = false;
  {
    std::lock_guard lock(comingNextMutex_);
    comingNextStartGoingOut_ = false;
    overtaken = comingNextEpoch_ != epoch;
  }
  // A stop or a newer command came in while the requests went out; it wrote the stop step's log
  // line and left the stops to this tick, whose starts had not all gone out. A newer command
  // has nothing on air yet (its starts wait for this step), so the undo spares nothing.
  if (overtaken) comingNextUndoStart(fields, started);
}

void ComingNextCountdown::comingNextStopRequests(ServerPair& servers,
                                                 const json::object& dictionary) {
  const auto* fields = dictionary.if_contains("textFields");
  if (fields == nullptr || !fields->is_object()) return;
  for (const auto& field : fields->get_object()) {
    const std::string key(field.key());
    // One stop per key, for each server on which the project does not count as stopped.
    servers.send(ServerCommand::stop(key.substr(0, key.find(' '))).skippingUnknownProject());
  }
}

std::vector<std::string> ComingNextCountdown::comingNextStartRequests(
    const json::object& dictionary) {
  std::vector<std::string> started;
  const auto* fields = dictionary.if_contains("textFields");
  if (fields == nullptr || !fields->is_object()) return started;
  const auto servers = delegate_.servers();
  std::vector<std::string> projects;
  for (const auto& field : fields->get_object()) {
    const auto parts = didi::componentsSeparatedBy(field.key(), ' ');
    if (parts.size() != 2) continue;
    const std::string text =
        field.value().is_string() ? std::string(field.value().get_string()) : std::string();
    servers->send(ServerCommand::setText(parts[0], parts[1], text).always());
    if (std::find(projects.begin(), projects.end(), parts[0]) == projects.end()) {
      projects.push_back(parts[0]);
    }
  }
  // The texts go first, so each project comes on air already showing them.
  for (const auto& project : projects) {
    if (servers->send(ServerCommand::start(project).skippingUnknownProject())) {
      started.push_back(project);
    }
  }
  return started;
}

void ComingNextCountdown::comingNextUndoStart(const json::object& dictionary,
                                              const std::vector<std::string>& started) {
  // The projects this tick sent a start for, whatever their last known status (the server's
  // report of the start may still be on its way), and the command's other projects that are
  // not stopped; one request each.
  const auto servers = delegate_.servers();
  for (const auto& project : started) servers->send(ServerCommand::stop(project).always());
  std::vector<std::string> others;
  if (const auto* fields = dictionary.if_contains("textFields"); fields && fields->is_object()) {
    for (const auto& field : fields->get_object()) {
      const std::string key(field.key());
      std::string project = key.substr(0, key.find(' '));
      if (std::find(started.begin(), started.end(), project) != started.end() ||
          std::find(others.begin(), others.end(), project) != others.end()) {
        continue;
      }
      servers->send(ServerCommand::stop(project).skippingUnknownProject());
      others.push_back(std::move(project));
    }
  }
}
