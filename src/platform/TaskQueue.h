#pragma once
#include "platform/SdkExport.h"
// The SDK's one task-queue core: tasks posted to a queue run on threads the queue owns, in the
// order they were posted (several at once when the queue has several threads). Serial queues,
// the global pool, the WebSocket callback lanes, the I/O and timer threads and the SDK's own
// main thread are all built on it, so that posting, waiting for a task, shutting down and
// handling a task's exception are written once.
//
// RAII: the constructor starts the threads, shutdown() (or the destructor) stops, wakes and
// joins them. A synchronous call from one of the queue's own threads runs inline instead of
// deadlocking. A task that throws is logged once on the console ("<label>: task threw: ...")
// and the queue goes on.
//
// Built on an Asio io_context run by the queue's threads (lanes are Asio strands); no Asio type
// appears here beyond the forward declaration that context() needs.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace boost::asio {
class io_context;
}  // namespace boost::asio

namespace didi {

class DIDI_SDK_API TaskQueue {
 public:
  using Task = std::function<void()>;
  class Lane;

  // Starts threadCount threads (at least one), named `threadName` (the label when none is
  // given), with "-<n>" when more than one. Linux keeps 15 characters of a thread's name, so a
  // long label (a reverse-DNS one) wants a short thread name of its own that tells the thread
  // apart in a debugger.
  explicit TaskQueue(std::string label, std::size_t threadCount = 1, std::string threadName = {});
  // shutdown(). When a task on this very queue releases the queue's last owner, this runs on
  // the queue's own thread: the threads then finish the accepted tasks by themselves and end
  // without being joined (joining itself would deadlock); they keep what they use alive.
  ~TaskQueue();
  TaskQueue(const TaskQueue&) = delete;
  TaskQueue& operator=(const TaskQueue&) = delete;

  const std::string& label() const;
  std::size_t threadCount() const;

  // Any thread. Once shutdown has begun the task is dropped: destroyed at once without running
  // (the first drop of each queue is logged).
  void post(Task task);
  // Any thread: posts the task and waits until it has run; runs it inline on the queue's own
  // threads. Its exception is logged and does not reach the caller. A dropped task (see post)
  // does not run, and sync returns at once.
  void sync(Task task);
  // True on one of this queue's threads.
  bool isCurrent() const;

  // A serial lane on this queue's threads: its tasks run in the order posted and never two at
  // once, while different lanes run side by side. The lane keeps the queue's threads' state
  // alive, not the TaskQueue object.
  std::shared_ptr<Lane> makeLane();

  // The Asio context the threads run, for I/O objects and timers whose handlers run here.
  // Handlers posted straight to it bypass the drop rule of post().
  boost::asio::io_context& context();

  // Any thread, any number of times (the first call does the work). From now on post() drops;
  // the tasks accepted before run to the end; then the threads stop and are joined (from one
  // of the queue's own threads, that thread is left to end by itself). Lane tasks still
  // waiting behind a running one, and asynchronous operations pending on context() (sockets,
  // timers), are abandoned: they never run.
  void shutdown();

  // Runs the task; an exception is logged once on the console, tagged with `where`, and
  // swallowed. For every place that runs a task it did not write (the host's loop, ticks).
  static void runLogged(std::string_view where, const Task& task) noexcept;
  // Hands `post` a wrapper of the task and waits until the task has run, or until the wrapper
  // was destroyed without running (a queue that dropped it, a host loop that threw its queue
  // away), so the caller never waits for a task that can no longer run. What the task
  // captured is released before this returns.
  static void postAndWait(const std::function<void(Task)>& post, Task task, std::string_view where);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

class DIDI_SDK_API TaskQueue::Lane {
 public:
  struct State;
  class Key {  // only TaskQueue makes lanes
    friend class TaskQueue;
    Key() = default;
  };
  Lane(Key, std::unique_ptr<State> state);
  ~Lane();
  Lane(const Lane&) = delete;
  Lane& operator=(const Lane&) = delete;

  // Any thread. Dropped like TaskQueue::post once the queue is shutting down.
  void post(Task task);

 private:
  std::unique_ptr<State> state_;
};

}  // namespace didi
