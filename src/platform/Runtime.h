#pragma once
#include "platform/SdkExport.h"
// The SDK's runtime: the one object that owns the SDK's threads and its process-wide services.
//
// Lifetime: the process's runtime (instance()) is made on first use and never destroyed, not
// even by static destructors. Threads of the SDK may still be running a task when main()
// returns (a socket's last callback blocked on HTTP, a tick, a closing handshake); at exit
// they are neither waited for nor left to meet destroyed objects: the process simply ends with
// them. Each part that owns threads starts on first use, so a host without sockets starts no
// I/O thread, and one with its own main loop never starts the SDK's main thread.
//
// Shutdown: a host (or a test) that wants every SDK thread stopped and joined calls shutdown()
// once it has released its plug-ins; afterwards the runtime accepts no more work. It must not
// be called while the caller itself is needed to run a task (on the host's main thread with
// the host's executor still installed, a task waiting in performAndWait would wait forever).
//
// What owns which thread:
//   globalQueue   the global default-priority pool (4 threads, "didi.global-<n>")
//   timers        the timer thread ("didi.timers"), an Asio steady_timer
//   ioQueue       the one I/O thread of every WebSocket ("ws-io"), Asio's io_context
//   mainThread    the host's installed executor, or the SDK's own main thread ("didi.main")
//   consoleLog    no thread: the sinks and the stderr switch of the console log
// Layers above the platform keep their process-wide parts here too (part<T>()), so that one
// shutdown stops them in order without the runtime knowing their types: the network layer's
// callback lanes (8 threads, "ws-callback-<n>") and its HTTP client (no thread of its own).
// Serial queues (the controllers' connection queues) belong to their owners, not to the
// runtime: their destructors join their threads.
#include <functional>
#include <memory>
#include <typeindex>

namespace didi {

class ConsoleLog;
class MainThreadExecutor;
class TaskQueue;
class TimerScheduler;

class DIDI_SDK_API Runtime {
 public:
  // The process's runtime: made on first use, never destroyed.
  static Runtime& instance();

  // A runtime of one's own, for tests; its destructor shuts it down.
  Runtime();
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Any thread. Each part is made on first use and lives as long as the runtime.
  ConsoleLog& consoleLog();
  MainThreadExecutor& mainThread();
  TaskQueue& globalQueue();
  TimerScheduler& timers();
  TaskQueue& ioQueue();

  // When shutdown() stops a part of a higher layer: with the runtime's own parts of that stage,
  // after them.
  enum class ShutdownStage { Timers, Workers, Io };
  // Any thread. The part of type T that `make` makes on first use, for as long as the runtime
  // lives; shutdown() calls its shutdown() (when it has one) at `stage`. A part first asked for
  // after shutdown is shut down at once. `make` runs under the runtime's lock: the other parts a
  // part needs are asked for before part() is called.
  template <class T>
  T& part(ShutdownStage stage, const std::function<std::unique_ptr<T>()>& make) {
    const auto stop = [](void* p) {
      if constexpr (requires(T & t) { t.shutdown(); }) static_cast<T*>(p)->shutdown();
    };
    return *static_cast<T*>(partOf(
        std::type_index(typeid(T)), stage, [&make] { return std::shared_ptr<void>(make()); },
        stop));
  }

  // Any thread; the first call does the work, a later or concurrent one returns at once.
  // Stops the parts from the sources of work inwards, each one refusing new work first and
  // then joining its threads:
  //   1. timers: the callbacks pending are dropped; no tick fires any more;
  //   2. the global pool, then the higher layers' workers (the callback lanes): tasks already
  //      posted to the pool run to the end; callbacks still waiting in a socket's lane behind a
  //      running one never run;
  //   3. the I/O thread: open sockets are abandoned as they are (no close handshake, no
  //      further callback);
  //   4. the SDK's own main thread: the tasks already queued run.
  // After shutdown nothing may be posted. If something is, it is dropped: the task is
  // destroyed at once without running (a performAndWait or sync waiting for it returns), and
  // the first drop of each queue is logged. A socket asked to connect stays where it is. The
  // HTTP client, the console log and a host's installed main-thread executor keep working.
  // A part first asked for after shutdown is made already shut down.
  void shutdown();

 private:
  void* partOf(std::type_index type, ShutdownStage stage,
               const std::function<std::shared_ptr<void>()>& make, void (*stop)(void*));

  struct State;
  const std::unique_ptr<State> state_;
};

}  // namespace didi
