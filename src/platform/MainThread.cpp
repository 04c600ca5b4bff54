#include "platform/MainThread.h"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <utility>

#include "platform/ConsoleLog.h"

namespace didi {
namespace {

void runLogged(const MainTask& task) {
  try {
    task();
  } catch (const std::exception& e) {
    consoleLogf("Main thread: task threw: {}", e.what());
  } catch (...) {
    consoleLog("Main thread: task threw a non-standard exception");
  }
}

// The SDK's own main thread, used while no host executor is installed. Started on first use;
// never destroyed and detached, so exit never waits for it.
struct OwnMainThread {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<MainTask> tasks;
  std::thread::id id;
  bool started = false;

  void post(MainTask task) {
    {
      std::lock_guard lock(mutex);
      startLocked();
      tasks.push_back(std::move(task));
    }
    wake.notify_one();
  }

  void startLocked() {
    if (started) return;
    started = true;
    std::thread thread([this] { loop(); });
    id = thread.get_id();
    thread.detach();
  }

  void loop() {
    pthread_setname_np(pthread_self(), "didi.main");
    std::unique_lock lock(mutex);
    for (;;) {
      wake.wait(lock, [&] { return !tasks.empty(); });
      MainTask task = std::move(tasks.front());
      tasks.pop_front();
      lock.unlock();
      runLogged(task);
      task = nullptr;
      lock.lock();
    }
  }
};

struct MainState {
  std::mutex mutex;
  MainExecutor executor;  // empty: the SDK's own main thread
  std::thread::id executorThread;
  std::uint64_t generation = 0;  // tells one installation from the next
  OwnMainThread own;
};

MainState& mainState() {
  static MainState* const state = std::make_unique<MainState>().release();
  return *state;
}

std::uint64_t installExecutor(MainExecutor post, std::thread::id thread) {
  MainState& s = mainState();
  MainExecutor previous;
  std::lock_guard lock(s.mutex);
  previous = std::exchange(s.executor, std::move(post));
  s.executorThread = thread;
  return ++s.generation;
}

// Uninstalls only if the installation `generation` is still the current one, so that a loop
// going away does not remove an executor that a host installed after it.
void uninstallExecutor(std::uint64_t generation) {
  MainState& s = mainState();
  MainExecutor previous;
  std::lock_guard lock(s.mutex);
  if (generation != 0 && generation != s.generation) return;
  previous = std::exchange(s.executor, nullptr);
  s.executorThread = std::thread::id();
  ++s.generation;
}

}  // namespace

void installMainThreadExecutor(MainExecutor post, std::thread::id mainThread) {
  if (!post) {
    uninstallExecutor(0);
    return;
  }
  installExecutor(std::move(post), mainThread);
}

void uninstallMainThreadExecutor() { uninstallExecutor(0); }

bool isMainThread() {
  MainState& s = mainState();
  const auto self = std::this_thread::get_id();
  {
    std::lock_guard lock(s.mutex);
    if (s.executor) return s.executorThread == self;
  }
  std::lock_guard lock(s.own.mutex);
  return s.own.started && s.own.id == self;
}

void asyncMain(MainTask task) {
  if (!task) return;
  MainState& s = mainState();
  MainExecutor executor;
  {
    std::lock_guard lock(s.mutex);
    executor = s.executor;
  }
  // The host's loop never sees an exception of ours.
  MainTask wrapped = [task = std::move(task)] { runLogged(task); };
  if (executor) {
    executor(std::move(wrapped));
  } else {
    s.own.post(std::move(wrapped));
  }
}

void performAndWait(MainTask task) {
  if (!task) return;
  if (isMainThread()) {
    runLogged(task);
    return;
  }
  struct Done {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
  };
  auto done = std::make_shared<Done>();
  // Fires when the task has run or when its wrapper is destroyed unrun (a loop that drops its
  // queue), so the caller is never left waiting for a task that cannot run any more.
  auto marker = std::shared_ptr<void>(nullptr, [done](void*) {
    {
      std::lock_guard lock(done->mutex);
      done->done = true;
    }
    done->cv.notify_all();
  });
  asyncMain([task = std::move(task), marker = std::move(marker)]() mutable {
    runLogged(task);
    task = nullptr;
    marker.reset();
  });
  std::unique_lock lock(done->mutex);
  done->cv.wait(lock, [&] { return done->done; });
}

// ---- MainLoop ------------------------------------------------------------------------------

struct MainLoop::State {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<MainTask> tasks;
  bool quitRequested = false;
  bool installed = false;
  std::uint64_t generation = 0;
  std::thread::id thread;

  // Takes the next task, or none.
  MainTask take() {
    std::lock_guard lock(mutex);
    if (tasks.empty()) return {};
    MainTask task = std::move(tasks.front());
    tasks.pop_front();
    return task;
  }
};

namespace {
constexpr int kPumpBound = 10000;  // a task that keeps re-posting itself cannot stall pump()
}

MainLoop::MainLoop() : state_(std::make_shared<State>()) {}

MainLoop::~MainLoop() {
  uninstall();
  // Whatever is left (posted directly, or raced in before the uninstall) runs here, so nobody
  // waiting in performAndWait hangs.
  for (int i = 0; i < kPumpBound; ++i) {
    MainTask task = state_->take();
    if (!task) break;
    runLogged(task);
  }
}

void MainLoop::install() {
  const auto self = std::this_thread::get_id();
  // The executor holds the state: a post that races with the loop's destruction still finds
  // it, sees that it is no longer installed and passes the task on to the current main thread.
  auto post = [state = state_](MainTask task) {
    {
      std::lock_guard lock(state->mutex);
      if (state->installed) {
        state->tasks.push_back(std::move(task));
        state->wake.notify_all();
        return;
      }
    }
    asyncMain(std::move(task));
  };
  std::lock_guard lock(state_->mutex);
  state_->thread = self;
  state_->installed = true;
  state_->generation = installExecutor(std::move(post), self);
}

void MainLoop::uninstall() {
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->installed) return;
    generation = state_->generation;
  }
  // The executor goes first: a post that still reaches this loop afterwards either lands in the
  // queue before the swap below (and is a leftover) or finds the loop uninstalled and goes to
  // the new main thread, never back here.
  uninstallExecutor(generation);
  std::deque<MainTask> leftovers;
  bool onLoopThread = false;
  {
    std::lock_guard lock(state_->mutex);
    state_->installed = false;
    onLoopThread = state_->thread == std::this_thread::get_id();
    leftovers.swap(state_->tasks);
  }
  // Tasks that were queued for the main thread still run: here when this is the loop's thread,
  // otherwise on whatever now serves as main thread.
  for (MainTask& task : leftovers) {
    if (onLoopThread) {
      runLogged(task);
    } else {
      asyncMain(std::move(task));
    }
  }
}

void MainLoop::post(MainTask task) {
  if (!task) return;
  {
    std::lock_guard lock(state_->mutex);
    state_->tasks.push_back(std::move(task));
  }
  state_->wake.notify_all();
}

void MainLoop::run() {
  for (;;) {
    MainTask task;
    {
      std::unique_lock lock(state_->mutex);
      state_->wake.wait(lock, [&] { return state_->quitRequested || !state_->tasks.empty(); });
      if (state_->quitRequested) {
        state_->quitRequested = false;
        return;
      }
      task = std::move(state_->tasks.front());
      state_->tasks.pop_front();
    }
    runLogged(task);
  }
}

void MainLoop::quit() {
  {
    std::lock_guard lock(state_->mutex);
    state_->quitRequested = true;
  }
  state_->wake.notify_all();
}

int MainLoop::pump() {
  int ran = 0;
  while (ran < kPumpBound) {
    MainTask task = state_->take();
    if (!task) break;
    runLogged(task);
    ++ran;
  }
  return ran;
}

bool MainLoop::runUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (pred()) return true;
    pump();
    if (pred()) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    // Wake on a new task, or after a short while for conditions that other threads change
    // without posting anything here.
    std::unique_lock lock(state_->mutex);
    state_->wake.wait_until(lock, std::min(deadline, now + std::chrono::milliseconds(5)),
                            [&] { return !state_->tasks.empty(); });
  }
}

}  // namespace didi
