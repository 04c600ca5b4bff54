#pragma once
#include "platform/SdkExport.h"
// The WebSocket client's callback threads: a small fixed pool shared by every socket, with one
// serial lane per socket. A lane runs its tasks in order and never two at once, but different
// lanes run side by side, so a callback that blocks (a synchronous HTTP request, up to its
// 10-second timeout) holds up only its own socket. The number of threads does not depend on
// the number of sockets, and none of them is the I/O thread.
#include <cstddef>
#include <memory>

#include "platform/TaskQueue.h"

namespace didi {
class Runtime;
}

namespace didi::net {

class DIDI_SDK_API CallbackPool {
 public:
  using Lane = TaskQueue::Lane;

  // The process's pool (the process runtime's part), started on first use; and the pool of a
  // runtime of one's own (tests), stopped by its shutdown after the global pool.
  static CallbackPool& shared();
  static CallbackPool& of(Runtime& runtime);
  static constexpr std::size_t kDefaultThreads = 8;

  explicit CallbackPool(std::size_t threadCount = kDefaultThreads);
  CallbackPool(const CallbackPool&) = delete;
  CallbackPool& operator=(const CallbackPool&) = delete;

  // One socket's ordered lane. Any thread may post; tasks run on the pool's threads.
  std::shared_ptr<Lane> makeLane() { return queue_.makeLane(); }
  std::size_t threadCount() const { return queue_.threadCount(); }

  // Callbacks running finish; those still waiting in a lane are abandoned, and later ones are
  // dropped. The threads are joined (see TaskQueue::shutdown).
  void shutdown() { queue_.shutdown(); }

 private:
  TaskQueue queue_;
};

}  // namespace didi::net
