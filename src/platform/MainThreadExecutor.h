#pragma once
#include "platform/SdkExport.h"
// Where main-thread tasks go: to the executor the host installed (its console loop, its event
// loop), or, while none is installed, to the SDK's own main thread, started on first use. The
// process's one instance belongs to the runtime (Runtime::mainThread); the functions of
// MainThread.h reach it.
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/MainThread.h"

namespace didi {

class TaskQueue;

class DIDI_SDK_API MainThreadExecutor {
 public:
  MainThreadExecutor();
  // shutdown()
  ~MainThreadExecutor();
  MainThreadExecutor(const MainThreadExecutor&) = delete;
  MainThreadExecutor& operator=(const MainThreadExecutor&) = delete;

  // Any thread. Installs the host's executor, replacing any installed before; returns the
  // installation's generation for uninstall.
  std::uint64_t install(MainExecutor post, std::thread::id mainThread);
  // Goes back to the SDK's own main thread, but only if `generation` is still the current
  // installation (0: whatever is installed), so that a loop going away does not remove an
  // executor that a host installed after it.
  void uninstall(std::uint64_t generation);

  // True on the main thread (the host's, or the SDK's own when none is installed).
  bool isMainThread() const;
  // Any thread: queue the task on the main thread. The host's executor gets it as it is.
  void post(MainTask task);

  // Stops and joins the SDK's own main thread (tasks already queued run first). From then on
  // a task meant for it is dropped (destroyed without running, so a performAndWait returns);
  // an executor the host installs still gets its tasks.
  void shutdown();

 private:
  mutable std::mutex mutex_;
  MainExecutor executor_;  // empty: the SDK's own main thread
  std::thread::id executorThread_;
  std::uint64_t generation_ = 0;    // tells one installation from the next
  std::unique_ptr<TaskQueue> own_;  // started on first use; never replaced once made
  bool shutDown_ = false;
};

}  // namespace didi
