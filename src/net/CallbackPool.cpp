#include "net/CallbackPool.h"

#include "platform/Runtime.h"

namespace didi::net {

CallbackPool& CallbackPool::shared() {
  return Runtime::instance().callbackPool();
}

CallbackPool::CallbackPool(std::size_t threadCount) : queue_("ws-callback", threadCount) {}

}  // namespace didi::net
