/*
 * Finds or creates the runtime's callback pool, stopped at the Workers shutdown stage, and names
 * its task queue's threads "ws-callback".
 */
#include "net/CallbackPool.h"

#include "platform/Runtime.h"

namespace didi::net {

CallbackPool& CallbackPool::shared() {
  return of(Runtime::instance());
}

CallbackPool& CallbackPool::of(Runtime& runtime) {
  return runtime.part<CallbackPool>(Runtime::ShutdownStage::Workers,
                                    [] { return std::make_unique<CallbackPool>(); });
}

CallbackPool::CallbackPool(std::size_t threadCount) : queue_("ws-callback", threadCount) {}

}  // namespace didi::net
