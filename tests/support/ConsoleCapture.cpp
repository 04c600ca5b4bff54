/*
 * Each capture registers a console sink that appends every logged line to a State shared with the
 * sink and wakes any waiter. The queries copy, count or wait on those lines under the same mutex.
 * The destructor unregisters the sink.
 */
#include "ConsoleCapture.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "platform/ConsoleLog.h"

// Shared with the sink: a line being logged while the capture goes away still finds it.
struct ConsoleCapture::State {
  mutable std::mutex mutex;
  mutable std::condition_variable added;
  std::vector<std::string> lines;

  // The caller must hold the mutex. An empty substring matches every line.
  std::size_t countLocked(std::string_view substring) const {
    return static_cast<std::size_t>(std::count_if(
        lines.begin(), lines.end(),
        [&](const std::string& line) { return line.find(substring) != std::string::npos; }));
  }
};

ConsoleCapture::ConsoleCapture() : state_(std::make_shared<State>()) {
  // The sink keeps its own shared_ptr, so State stays alive even if the capture is destroyed while
  // a line is being appended.
  sinkId_ = didi::addConsoleSink([state = state_](std::string_view line) {
    {
      std::lock_guard lock(state->mutex);
      state->lines.emplace_back(line);
    }
    // The notification comes after the lock is released, so a woken waiter can take the mutex at
    // once.
    state->added.notify_all();
  });
}

ConsoleCapture::~ConsoleCapture() {
  didi::removeConsoleSink(sinkId_);
}

std::vector<std::string> ConsoleCapture::lines() const {
  std::lock_guard lock(state_->mutex);
  return state_->lines;
}

bool ConsoleCapture::contains(std::string_view substring) const {
  return count(substring) > 0;
}

std::size_t ConsoleCapture::count(std::string_view substring) const {
  std::lock_guard lock(state_->mutex);
  return state_->countLocked(substring);
}

bool ConsoleCapture::waitFor(std::string_view substring, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  // The predicate is checked before the first wait, so a line logged before the call returns true
  // at once; spurious wakeups only re-check it.
  return state_->added.wait_for(lock, timeout, [&] { return state_->countLocked(substring) > 0; });
}

void ConsoleCapture::clear() {
  std::lock_guard lock(state_->mutex);
  state_->lines.clear();
}
