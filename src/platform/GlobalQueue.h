#pragma once
#include "platform/SdkExport.h"
// The process's default-priority global queue: a small fixed pool of worker threads that run
// independent tasks concurrently (timer ticks, one-off background hops). The pool belongs to
// the runtime (Runtime::globalQueue) and starts on first use.
#include <functional>

namespace didi {

// Any thread. A task that throws is logged on the console. After Runtime::shutdown the task is
// dropped (see TaskQueue::post).
DIDI_SDK_API void dispatchGlobal(std::function<void()> task);

// An executor that submits to the global queue (the default for RepeatingTimer).
DIDI_SDK_API std::function<void(std::function<void()>)> globalQueueExecutor();

}  // namespace didi
