#include "MainThreadRunner.h"

#include <future>

MainThreadRunner::MainThreadRunner() {
  std::promise<void> installed;
  auto ready = installed.get_future();
  thread_ = std::thread([this, &installed] {
    loop_.install();
    installed.set_value();
    loop_.run();
    // On the loop's own thread, so the tasks still queued run here before it goes.
    loop_.uninstall();
  });
  threadId_ = thread_.get_id();
  // Once the constructor returns, asyncMain and performAndWait reach this loop.
  ready.wait();
}

MainThreadRunner::~MainThreadRunner() {
  loop_.quit();
  if (thread_.joinable()) thread_.join();
}
