#pragma once
// A live main thread for integration tests: a thread of its own that installs a didi::MainLoop
// as the main-thread executor and runs it. The destructor stops the loop, runs what it still
// holds and uninstalls it, so no performAndWait caller is left hanging.
#include <thread>

#include "platform/MainThread.h"

class MainThreadRunner {
 public:
  MainThreadRunner();
  ~MainThreadRunner();
  MainThreadRunner(const MainThreadRunner&) = delete;
  MainThreadRunner& operator=(const MainThreadRunner&) = delete;

  // The id of the thread that is the main thread while this runner lives.
  std::thread::id threadId() const { return threadId_; }

 private:
  didi::MainLoop loop_;
  std::thread thread_;
  std::thread::id threadId_;
};
