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
//   callbackPool  the WebSocket callback lanes (8 threads, "ws-callback-<n>")
//   mainThread    the host's installed executor, or the SDK's own main thread ("didi.main")
//   httpClient    no thread of its own: requests run on their caller's thread
//   consoleLog    no thread: the sinks and the stderr switch of the console log
// Serial queues (the controllers' connection queues) belong to their owners, not to the
// runtime: their destructors join their threads.
#include <memory>

namespace didi {

class ConsoleLog;
class MainThreadExecutor;
class TaskQueue;
class TimerScheduler;

namespace net {
class CallbackPool;
class HttpClient;
}  // namespace net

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
  net::CallbackPool& callbackPool();
  net::HttpClient& httpClient();

  // Any thread; the first call does the work, a later or concurrent one returns at once.
  // Stops the parts from the sources of work inwards, each one refusing new work first and
  // then joining its threads:
  //   1. timers: the callbacks pending are dropped; no tick fires any more;
  //   2. the global pool and 3. the callback lanes: tasks already posted to the pool run to
  //      the end; callbacks still waiting in a socket's lane behind a running one never run;
  //   4. the I/O thread: open sockets are abandoned as they are (no close handshake, no
  //      further callback);
  //   5. the SDK's own main thread: the tasks already queued run.
  // After shutdown nothing may be posted. If something is, it is dropped: the task is
  // destroyed at once without running (a performAndWait or sync waiting for it returns), and
  // the first drop of each queue is logged. A socket asked to connect stays where it is. The
  // HTTP client, the console log and a host's installed main-thread executor keep working.
  // A part first asked for after shutdown is made already shut down.
  void shutdown();

 private:
  struct State;
  const std::unique_ptr<State> state_;
};

}  // namespace didi
