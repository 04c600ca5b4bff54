#include "platform/MainThreadExecutor.h"

#include <utility>

#include "platform/ConsoleLog.h"
#include "platform/TaskQueue.h"

namespace didi {

MainThreadExecutor::MainThreadExecutor() = default;

MainThreadExecutor::~MainThreadExecutor() {
  shutdown();
}

std::uint64_t MainThreadExecutor::install(MainExecutor post, std::thread::id mainThread) {
  MainExecutor previous;  // destroyed after the lock is released
  std::lock_guard lock(mutex_);
  previous = std::exchange(executor_, std::move(post));
  executorThread_ = mainThread;
  return ++generation_;
}

void MainThreadExecutor::uninstall(std::uint64_t generation) {
  MainExecutor previous;  // destroyed after the lock is released
  std::lock_guard lock(mutex_);
  if (generation != 0 && generation != generation_) return;
  previous = std::exchange(executor_, nullptr);
  executorThread_ = std::thread::id();
  ++generation_;
}

bool MainThreadExecutor::isMainThread() const {
  std::lock_guard lock(mutex_);
  if (executor_) return executorThread_ == std::this_thread::get_id();
  return own_ && own_->isCurrent();
}

void MainThreadExecutor::post(MainTask task) {
  MainExecutor executor;
  TaskQueue* own = nullptr;
  bool dropped = false;
  {
    std::lock_guard lock(mutex_);
    if (executor_) {
      executor = executor_;
    } else if (own_) {
      own = own_.get();  // after shutdown it drops the task itself
    } else if (shutDown_) {
      dropped = true;
    } else {
      own_ = std::make_unique<TaskQueue>("didi.main");
      own = own_.get();
    }
  }
  // Outside the lock: the host's executor may run the task at once, and the task may post.
  if (executor) {
    executor(std::move(task));
  } else if (own) {
    own->post(std::move(task));
  } else if (dropped) {
    consoleLog("didi.main: a task posted after shutdown was dropped");
  }
}

void MainThreadExecutor::shutdown() {
  TaskQueue* own = nullptr;
  {
    std::lock_guard lock(mutex_);
    shutDown_ = true;
    own = own_.get();
  }
  if (own) own->shutdown();
}

}  // namespace didi
