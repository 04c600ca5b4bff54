#include "platform/TaskQueue.h"

#include <pthread.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/ConsoleLog.h"

namespace didi {

namespace asio = boost::asio;

namespace {

// The one place that turns a task's exception into a console line. Called inside a catch block.
void logCurrentException(std::string_view where) noexcept {
  try {
    try {
      throw;
    } catch (const std::exception& e) {
      consoleLogf("{}: task threw: {}", where, e.what());
    } catch (...) {
      consoleLogf("{}: task threw a non-standard exception", where);
    }
  } catch (...) {
    // Logging itself failed (out of memory): nowhere left to report it.
  }
}

}  // namespace

// Everything the threads touch lives here, shared with them, never in TaskQueue itself: a task
// may destroy the TaskQueue (by releasing its owner) while the threads still run, and a lane
// may post after the TaskQueue is gone.
struct TaskQueue::State {
  State(std::string label, std::size_t threadCount, std::string threadName)
      : label(std::move(label)),
        threadName(threadName.empty() ? this->label : std::move(threadName)),
        threadCount(threadCount) {}

  const std::string label;
  const std::string threadName;
  const std::size_t threadCount;
  // The default concurrency hint, not 1: with 1, Asio holds a post made on the queue's own
  // thread back in a thread-private queue until the running task returns, so a post made
  // later by another thread would run first. Tasks must run in the order they were posted.
  asio::io_context context;
  // Keeps run() going while the queue is idle; stop() ends it.
  asio::executor_work_guard<asio::io_context::executor_type> work{context.get_executor()};

  // Shared by posters (they only read `closed`), exclusive for shutdown: every task accepted
  // is in the context before the stop marker that shutdown queues.
  std::shared_mutex postMutex;
  bool closed = false;  // guarded by postMutex
  std::mutex dropMutex;
  bool loggedDrop = false;           // guarded by dropMutex
  std::vector<std::thread> threads;  // guarded by postMutex; emptied by the first shutdown

  // Any thread: hands the task to the executor (the context or one of its strands), or drops
  // it once the queue is closed. A dropped task is destroyed after the lock is released: what
  // it captured may post again when it goes.
  template <class Executor>
  void submit(const Executor& executor, Task task) {
    {
      std::shared_lock lock(postMutex);
      if (!closed) {
        // Logged inside the handler, so the line is out before a lane's next task can start.
        // The context outlives its handlers, so `this` does too.
        asio::post(executor, [this, task = std::move(task)] { runLogged(label, task); });
        return;
      }
    }
    bool first = false;
    {
      std::lock_guard lock(dropMutex);
      first = !std::exchange(loggedDrop, true);
    }
    if (first) consoleLogf("{}: a task posted after shutdown was dropped", label);
  }

  void serve(std::size_t index) {
    // Thread names are at most 15 characters on Linux.
    std::string name = threadCount > 1 ? threadName + "-" + std::to_string(index) : threadName;
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
    for (;;) {
      try {
        context.run();
        return;  // stopped
      } catch (...) {
        // A handler posted straight to the context (an I/O or timer handler) threw and unwound
        // out of run(); Asio allows run() to be called again.
        logCurrentException(label);
      }
    }
  }

  void shutdown() {
    std::vector<std::thread> owned;
    {
      std::unique_lock lock(postMutex);
      if (!closed) {
        closed = true;
        // Queued behind every accepted task: when a thread takes it, each of those has started,
        // and stop() lets the ones still running finish before run() returns.
        asio::post(context, [this] { context.stop(); });
      }
      owned.swap(threads);
    }
    const auto self = std::this_thread::get_id();
    for (auto& thread : owned) {
      if (thread.get_id() == self) {
        thread.detach();  // it holds the state, finishes the queue and ends by itself
      } else {
        thread.join();
      }
    }
  }
};

struct TaskQueue::Lane::State {
  explicit State(std::shared_ptr<TaskQueue::State> queue)
      : queue(std::move(queue)), strand(asio::make_strand(this->queue->context)) {}
  // Declared first, destroyed last: the strand belongs to the queue's context.
  const std::shared_ptr<TaskQueue::State> queue;
  const asio::strand<asio::io_context::executor_type> strand;
};

TaskQueue::TaskQueue(std::string label, std::size_t threadCount, std::string threadName)
    : state_(std::make_shared<State>(std::move(label), threadCount > 0 ? threadCount : 1,
                                     std::move(threadName))) {
  std::unique_lock lock(state_->postMutex);
  for (std::size_t i = 0; i < state_->threadCount; ++i) {
    state_->threads.emplace_back([state = state_, i] { state->serve(i); });
  }
}

TaskQueue::~TaskQueue() {
  shutdown();
}

const std::string& TaskQueue::label() const {
  return state_->label;
}

std::size_t TaskQueue::threadCount() const {
  return state_->threadCount;
}

void TaskQueue::post(Task task) {
  if (!task) return;
  state_->submit(state_->context.get_executor(), std::move(task));
}

void TaskQueue::sync(Task task) {
  if (!task) return;
  if (isCurrent()) {
    runLogged(state_->label, task);
    return;
  }
  postAndWait([this](Task wrapped) { post(std::move(wrapped)); }, std::move(task), state_->label);
}

bool TaskQueue::isCurrent() const {
  return state_->context.get_executor().running_in_this_thread();
}

std::shared_ptr<TaskQueue::Lane> TaskQueue::makeLane() {
  return std::make_shared<Lane>(Lane::Key(), std::make_unique<Lane::State>(state_));
}

asio::io_context& TaskQueue::context() {
  return state_->context;
}

void TaskQueue::shutdown() {
  state_->shutdown();
}

void TaskQueue::runLogged(std::string_view where, const Task& task) noexcept {
  try {
    task();
  } catch (...) {
    logCurrentException(where);
  }
}

void TaskQueue::postAndWait(const std::function<void(Task)>& post, Task task,
                            std::string_view where) {
  struct Done {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
  };
  auto done = std::make_shared<Done>();
  // Fires when the wrapper is destroyed, whether it ran or not.
  auto marker = std::shared_ptr<void>(nullptr, [done](void*) {
    {
      std::lock_guard lock(done->mutex);
      done->done = true;
    }
    done->cv.notify_all();
  });
  post([task = std::move(task), marker = std::move(marker), where = std::string(where)]() mutable {
    runLogged(where, task);
    task = nullptr;  // what it captured goes before the caller returns
    marker.reset();
  });
  std::unique_lock lock(done->mutex);
  done->cv.wait(lock, [&] { return done->done; });
}

// ---- Lane -----------------------------------------------------------------------------------

TaskQueue::Lane::Lane(Key, std::unique_ptr<State> state) : state_(std::move(state)) {}

TaskQueue::Lane::~Lane() = default;

void TaskQueue::Lane::post(Task task) {
  if (!task) return;
  state_->queue->submit(state_->strand, std::move(task));
}

}  // namespace didi
