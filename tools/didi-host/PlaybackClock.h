#pragma once
// The clip the reference host pretends to play: the playback status it hands the plug-in
// ("position" and "remaining", in seconds). Either a simulated clip whose position advances in
// real time while it plays, or fixed numbers set by a script, or nothing at all. Thread-safe:
// the countdown reads it from the global queue while commands change it.
#include <chrono>
#include <mutex>
#include <optional>

#include <boost/json/object.hpp>

class PlaybackClock {
 public:
  using Clock = std::chrono::steady_clock;

  // A clip of `lengthSeconds` starts playing from its beginning.
  void play(double lengthSeconds);
  // Freezes the position (no effect without a clip); resume() lets it run again.
  void pause();
  void resume();
  // Moves the position within the clip (clamped to [0, length]).
  void seek(double positionSeconds);
  // Fixed numbers that do not advance (for scripts and tests).
  void setFixed(double position, double remaining);
  // Nothing playing: the host answers no status dictionary.
  void clear();

  // {"position": p, "remaining": r}, or none when there is no clip or it has ended.
  std::optional<boost::json::object> statusDictionary() const;
  // One line for people: "playing 12.3 / 60.0 s", "paused ...", "nothing playing".
  std::string describe() const;

 private:
  double positionLocked(Clock::time_point now) const;

  mutable std::mutex mutex_;
  enum class Mode { None, Clip, Fixed } mode_ = Mode::None;
  double length_ = 0;
  double anchorPosition_ = 0;  // position at anchorTime_
  Clock::time_point anchorTime_{};
  bool playing_ = false;
  double fixedPosition_ = 0;
  double fixedRemaining_ = 0;
};
