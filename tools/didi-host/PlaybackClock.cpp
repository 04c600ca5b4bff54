/*
 * Keeps a simulated playback status behind one mutex, in one of three modes. In Clip mode the
 * moving position is not stored. An anchor (a position at a time point) plus the elapsed
 * steady-clock time gives it on demand, capped at the length, and pause, resume and seek each move
 * the anchor. Fixed mode returns its stored numbers unchanged, and None reports no status.
 */
#include "PlaybackClock.h"

#include <algorithm>
#include <string>

#include <fmt/format.h>

void PlaybackClock::play(double lengthSeconds) {
  std::lock_guard lock(mutex_);
  mode_ = Mode::Clip;
  // A negative length becomes 0, and a zero-length clip counts as ended at once, since position 0
  // already reaches it.
  length_ = std::max(0.0, lengthSeconds);
  anchorPosition_ = 0;
  anchorTime_ = Clock::now();
  playing_ = true;
}

void PlaybackClock::pause() {
  std::lock_guard lock(mutex_);
  if (mode_ != Mode::Clip || !playing_) return;
  // The position is taken while playing_ is still true, because positionLocked adds elapsed time
  // only while playing.
  anchorPosition_ = positionLocked(Clock::now());
  anchorTime_ = Clock::now();
  playing_ = false;
}

void PlaybackClock::resume() {
  std::lock_guard lock(mutex_);
  if (mode_ != Mode::Clip || playing_) return;
  // Only the anchor time moves: the paused position stays the anchor, so the time spent paused is
  // not counted.
  anchorTime_ = Clock::now();
  playing_ = true;
}

void PlaybackClock::seek(double positionSeconds) {
  std::lock_guard lock(mutex_);
  if (mode_ != Mode::Clip) return;
  // Re-anchoring at now lets a playing clip advance from the new spot; seek(70) on a 60 s clip
  // lands at 60.
  anchorPosition_ = std::clamp(positionSeconds, 0.0, length_);
  anchorTime_ = Clock::now();
}

void PlaybackClock::setFixed(double position, double remaining) {
  std::lock_guard lock(mutex_);
  mode_ = Mode::Fixed;
  fixedPosition_ = position;
  fixedRemaining_ = remaining;
}

void PlaybackClock::clear() {
  std::lock_guard lock(mutex_);
  mode_ = Mode::None;
  playing_ = false;
}

// The caller holds mutex_. While playing, an anchor of 10 s with 2.5 s elapsed gives 12.5, never
// more than length_.
double PlaybackClock::positionLocked(Clock::time_point now) const {
  if (!playing_) return anchorPosition_;
  const double elapsed = std::chrono::duration<double>(now - anchorTime_).count();
  return std::min(length_, anchorPosition_ + elapsed);
}

std::optional<boost::json::object> PlaybackClock::statusDictionary() const {
  std::lock_guard lock(mutex_);
  switch (mode_) {
    case Mode::None:
      return std::nullopt;
    case Mode::Fixed:
      return boost::json::object{{"position", fixedPosition_}, {"remaining", fixedRemaining_}};
    case Mode::Clip: {
      const double position = positionLocked(Clock::now());
      // Reaching the length counts as ended: a 60 s clip reports no status from 60.0 on, although
      // the mode stays Clip.
      if (position >= length_) return std::nullopt;  // the clip has ended
      return boost::json::object{{"position", position}, {"remaining", length_ - position}};
    }
  }
  return std::nullopt;
}

std::string PlaybackClock::describe() const {
  std::lock_guard lock(mutex_);
  switch (mode_) {
    case Mode::None:
      return "nothing playing";
    case Mode::Fixed:
      return fmt::format("fixed status: position {:.1f}, remaining {:.1f}", fixedPosition_,
                         fixedRemaining_);
    case Mode::Clip: {
      const double position = positionLocked(Clock::now());
      if (position >= length_) return fmt::format("clip of {:.1f} s has ended", length_);
      return fmt::format("{} {:.1f} / {:.1f} s (remaining {:.1f})", playing_ ? "playing" : "paused",
                         position, length_, length_ - position);
    }
  }
  return {};
}
