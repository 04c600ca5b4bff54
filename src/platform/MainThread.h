#pragma once
#include "platform/SdkExport.h"
// The main thread belongs to the host. The host installs its executor (its console loop, its
// event loop) once; the plug-in then reaches the main thread through asyncMain and
// performAndWait. Until a host installs one, the SDK runs a main thread of its own, so that
// nothing ever waits for a main thread that does not exist. Which of the two serves is kept by
// the runtime's MainThreadExecutor; after Runtime::shutdown the SDK's own main thread is gone
// and a task meant for it is dropped (performAndWait then returns without running it).
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace didi {

using MainTask = std::function<void()>;
using MainExecutor = std::function<void(MainTask)>;

// Installs the host's main-thread executor: `post` queues a task to run later on the thread
// whose id is `mainThread`. Replaces any executor installed before.
DIDI_SDK_API void installMainThreadExecutor(MainExecutor post, std::thread::id mainThread);
// Goes back to the SDK's own main thread. Tasks the host loop still holds are its own affair
// (MainLoop runs them before it uninstalls).
DIDI_SDK_API void uninstallMainThreadExecutor();

// True on the main thread (the host's, or the SDK's own when none is installed).
DIDI_SDK_API bool isMainThread();

// Any thread: queue the task on the main thread and return at once.
DIDI_SDK_API void asyncMain(MainTask task);

// Any thread: run the task on the main thread and wait until it has run; runs it inline when
// already on the main thread. A task that throws is logged; the exception does not propagate.
DIDI_SDK_API void performAndWait(MainTask task);

// A main loop for a console host and for tests. install() makes the calling thread the main
// thread and this loop its executor; that thread then calls run() or pump().
class DIDI_SDK_API MainLoop {
 public:
  MainLoop();
  // Uninstalls (if installed) and runs what is still queued, so no performAndWait caller hangs.
  ~MainLoop();
  MainLoop(const MainLoop&) = delete;
  MainLoop& operator=(const MainLoop&) = delete;

  void install();
  void uninstall();

  void post(MainTask task);
  // Runs tasks until quit() is called (from any thread, or from a task).
  void run();
  void quit();
  // Runs the tasks queued at this moment (and those they queue, up to a bound); returns how
  // many ran. Does not block.
  int pump();
  // Pumps until pred() is true or the timeout passes; returns pred().
  bool runUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace didi
