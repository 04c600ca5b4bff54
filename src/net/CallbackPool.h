#pragma once
// The WebSocket client's callback threads: a small fixed pool shared by every socket, with one
// serial lane per socket. A lane runs its tasks in order and never two at once, but different
// lanes run side by side, so a callback that blocks (a synchronous HTTP request, up to its
// 10-second timeout) holds up only its own socket. The number of threads does not depend on
// the number of sockets.
#include <cstddef>
#include <functional>
#include <memory>

namespace didi::net {

class CallbackPool {
 public:
  using Task = std::function<void()>;

  // One socket's ordered lane. Any thread may post; tasks run on the pool's threads.
  class Lane {
   public:
    struct State;
    class Key {  // only the pool makes lanes
      friend class CallbackPool;
      Key() = default;
    };
    Lane(Key, std::shared_ptr<State> state) : state_(std::move(state)) {}
    void post(Task task);

   private:
    std::shared_ptr<State> state_;
  };

  // The process-wide pool, started at first use with kDefaultThreads threads; never torn down
  // (sockets and their last callbacks may outlive static destruction).
  static CallbackPool& shared();
  static constexpr std::size_t kDefaultThreads = 8;

  explicit CallbackPool(std::size_t threadCount);
  // Stops taking tasks, lets running ones finish and joins the threads (a pool thread that
  // destroys its own pool detaches itself instead of joining). Queued tasks are dropped.
  ~CallbackPool();
  CallbackPool(const CallbackPool&) = delete;
  CallbackPool& operator=(const CallbackPool&) = delete;

  std::shared_ptr<Lane> makeLane();
  std::size_t threadCount() const;
  // True on one of this pool's threads.
  bool isPoolThread() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace didi::net
