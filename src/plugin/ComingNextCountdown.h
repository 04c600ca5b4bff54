#pragma once
// The coming-next countdown: armed with a parsed coming-next command, it ticks five times a
// second, compares the host's playback position with the command's window, and puts the
// command's projects on air (their texts first) when the position enters the window and off
// air when it leaves it. Requests go out only on those transitions.
//
// Threads: start and stop run on the caller's thread (host threads, the owner's destructor) and
// never wait for the network: the stop requests of a countdown ended on air go out on the
// countdown's queue (the global queue, or the clock's executor), where the ticks run too. What
// a tick has started finishes on the tick's thread, and a tick whose start step was overtaken
// by a stop or a newer command takes its projects off air again there. requestsGoingOut()
// counts all of these, so that a closing connection can let them through first.
//
// Lifetime: owned by its delegate, the plug-in. The timer holds the plug-in only weakly: a tick
// keeps it (and so this countdown) alive while it runs, and ticks that still fire after the
// host dropped the plug-in find nothing and do nothing. The owner stops the countdown in its
// destructor.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/object.hpp>

#include "platform/Atomic.h"
#include "platform/RepeatingTimer.h"
#include "platform/TimerScheduler.h"
#include "platform/WorkInFlight.h"
#include "plugin/ComingNextCountdown_Delegate.h"

class ServerPair;

// Where the countdown's timer gets its time and runs its ticks (and its stop requests). Defaults:
// the system clock and the global queue; tests give a manual clock and an inline executor.
struct ComingNextClock {
  didi::TimerScheduler* scheduler = nullptr;
  didi::RepeatingTimer::Executor executor;
};

class ComingNextCountdown {
 public:
  // What one tick decides.
  enum class ComingNextStep { None, Start, Stop };
  // The decision from the playback position and remaining time, the command's window (a
  // negative start counts back from the end of the clip) and whether the countdown was on air
  // when the tick began.
  static ComingNextStep comingNextStepFor(double position, double remaining, double start,
                                          double duration, bool wasRunning);

  // `owner` owns this countdown: called directly from start and stop (also from its own
  // destructor), held only weakly by the timer.
  ComingNextCountdown(const std::shared_ptr<ComingNextCountdown_Delegate>& owner,
                      ComingNextClock clock);
  ComingNextCountdown(const ComingNextCountdown&) = delete;
  ComingNextCountdown& operator=(const ComingNextCountdown&) = delete;

  // startComingNextTimerWithString: a host without the playback status is refused (a notifying
  // level-0 line; nothing changes). Otherwise the countdown ends (taking a command on air off
  // air), the command is parsed (each rejection logged as a problem at level 1) and becomes the
  // current dictionary, even empty or partial, and the timer is armed: first tick 1 s from now,
  // then every 0.2 s. A countdown another thread armed meanwhile is ended here too, the later
  // command replacing it.
  void startComingNextTimerWithString(const std::string& command);
  // comingNextDictionaryWithString: parses a command, logging what it rejects.
  boost::json::object comingNextDictionaryWithString(const std::string& command);
  // Ends the countdown; when it was on air, its projects go off air: the stop step's log line
  // now, its requests on the countdown's queue (the caller returns at once, whatever the
  // server's pace; a newer command's start waits for them). No timer: nothing.
  void stopComingNextTimer();
  // One tick of whatever countdown is armed now (the timer's ticks are its own; tests call this).
  void updateComingNext();

  std::shared_ptr<const boost::json::object> comingNextDictionary() const;
  void setComingNextDictionary(std::shared_ptr<const boost::json::object> dictionary);
  bool isComingNextRunning() const { return comingNextRunning_.load(); }
  bool hasComingNextTimer() const;
  // The countdown's steps whose requests are still going out (a tick's start or stop step, the
  // stop requests of an ended countdown, a start being taken back). Outlives the countdown
  // while such requests do: the owner's connection waits on it before it closes.
  std::shared_ptr<const didi::WorkInFlight> requestsGoingOut() const { return stepsGoingOut_; }

 private:
  // Every decision is taken under comingNextMutex_ and carried out (log lines, requests) after it
  // is released.
  //
  // The end of a countdown (a stop, or a new command replacing it), as decided under the lock.
  struct ComingNextEnd {
    std::shared_ptr<didi::RepeatingTimer> timer;  // to be cancelled
    bool stopStep = false;                        // it was on air: the stop step's log line
    // Stop requests for these projects go out (on the countdown's queue or the ending thread);
    // none when a tick's start step is still going out, since that tick takes its projects off
    // air itself.
    std::shared_ptr<const boost::json::object> stopRequestsFor;
  };
  ComingNextEnd endComingNextLocked();  // comingNextMutex_ held
  void finishComingNextEnd(ComingNextEnd end);
  // One tick; timerEpoch: the epoch of the timer that fired it (none: whatever is current).
  void tick(std::optional<std::uint64_t> timerEpoch);
  static void comingNextStopRequests(ServerPair& servers, const boost::json::object& dictionary);
  // Returns the projects for which the server that feeds the table got a start.
  std::vector<std::string> comingNextStartRequests(const boost::json::object& dictionary);
  void comingNextUndoStart(const boost::json::object& dictionary,
                           const std::vector<std::string>& started);
  // A step's requests are through: it no longer holds back starts.
  void comingNextStepDone(bool startStep);

  ComingNextCountdown_Delegate& delegate_;
  const std::weak_ptr<ComingNextCountdown_Delegate> weakOwner_;
  const ComingNextClock countdownClock_;

  // comingNextMutex_ guards only the countdown's state and is held for a few instructions at a
  // time, never across a request to the CG server or a call into the host: host threads (writes
  // to "CG3ComingNext", stop, the owner's destructor) take it too, and a host may answer a log
  // line or the playback status by waiting for a thread that is writing "CG3ComingNext" just
  // then.
  mutable std::mutex comingNextMutex_;
  std::shared_ptr<didi::RepeatingTimer> comingNextTimer_;  // comingNextMutex_
  // Moves on whenever a countdown is ended or armed: a tick, or a start step under way, of an
  // older epoch belongs to a command that is no longer the latest.
  std::uint64_t comingNextEpoch_ = 0;  // comingNextMutex_
  // Start and stop steps decided but whose requests are still going out (begun under
  // comingNextMutex_). No start is decided while any is, so the requests of an older command
  // never race a newer one's on the wire.
  const std::shared_ptr<didi::WorkInFlight> stepsGoingOut_ = std::make_shared<didi::WorkInFlight>();
  // A tick's start step is going out (at most one: see above).
  bool comingNextStartGoingOut_ = false;  // comingNextMutex_
  // Written under comingNextMutex_; also read without it (the dispatch of an empty write).
  std::atomic<bool> comingNextRunning_{false};
  didi::Atomic<std::shared_ptr<const boost::json::object>> comingNextDictionary_;
};
