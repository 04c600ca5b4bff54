/*
 * Hands tasks to the runtime's global queue, either directly or through an executor function that
 * callers can pass on.
 */
#include "platform/GlobalQueue.h"

#include <utility>

#include "platform/Runtime.h"
#include "platform/TaskQueue.h"

namespace didi {

void dispatchGlobal(std::function<void()> task) {
  Runtime::instance().globalQueue().post(std::move(task));
}

std::function<void(std::function<void()>)> globalQueueExecutor() {
  return [](std::function<void()> task) { dispatchGlobal(std::move(task)); };
}

}  // namespace didi
