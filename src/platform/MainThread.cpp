#include "platform/MainThread.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string_view>
#include <utility>

#include "platform/MainThreadExecutor.h"
#include "platform/Runtime.h"
#include "platform/TaskQueue.h"

namespace didi {
namespace {

constexpr std::string_view kWhere = "Main thread";

MainThreadExecutor& mainThread() {
  return Runtime::instance().mainThread();
}

void runLogged(const MainTask& task) {
  TaskQueue::runLogged(kWhere, task);
}

}  // namespace

void installMainThreadExecutor(MainExecutor post, std::thread::id mainThread) {
  if (!post) {
    uninstallMainThreadExecutor();
    return;
  }
  didi::mainThread().install(std::move(post), mainThread);
}

void uninstallMainThreadExecutor() {
  mainThread().uninstall(0);
}

bool isMainThread() {
  return mainThread().isMainThread();
}

void asyncMain(MainTask task) {
  if (!task) return;
  // The host's loop never sees an exception of ours.
  mainThread().post([task = std::move(task)] { runLogged(task); });
}

void performAndWait(MainTask task) {
  if (!task) return;
  if (isMainThread()) {
    runLogged(task);
    return;
  }
  TaskQueue::postAndWait(asyncMain, std::move(task), kWhere);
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
  state_->generation = mainThread().install(std::move(post), self);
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
  mainThread().uninstall(generation);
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
