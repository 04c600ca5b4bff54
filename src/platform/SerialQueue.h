#pragma once
#include "platform/SdkExport.h"
// A serial task queue: tasks run one at a time, in the order they were queued, on one thread
// of the queue's own. Used for the controller's connection queue. A TaskQueue with one thread.
#include <string>
#include <utility>

#include "platform/TaskQueue.h"

namespace didi {

class DIDI_SDK_API SerialQueue {
 public:
  using Task = TaskQueue::Task;

  // The thread is named `threadName` (the label when none is given; see TaskQueue).
  explicit SerialQueue(std::string label, std::string threadName = {});
  // Runs the tasks already queued, then stops and joins the thread. When the last reference to
  // the queue's owner is dropped by a task on this very queue, the destructor runs on the
  // queue's own thread: it then lets the thread finish the remaining tasks by itself and
  // returns without joining (joining itself would deadlock). A task queued once destruction
  // has begun is dropped.
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  const std::string& label() const { return queue_.label(); }

  // Any thread. A task that throws is logged on the console and the queue goes on.
  void async(Task task) { queue_.post(std::move(task)); }

  // Any thread. Queues the task and waits until it has run; runs it inline when called on
  // this queue's own thread.
  void sync(Task task) { queue_.sync(std::move(task)); }

  // True on this queue's own thread.
  bool isCurrent() const { return queue_.isCurrent(); }

 private:
  TaskQueue queue_;
};

}  // namespace didi
