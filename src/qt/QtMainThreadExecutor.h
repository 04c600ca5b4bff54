#pragma once
// What a Qt host installs so that the SDK's main thread is Qt's GUI thread: main-thread tasks
// (asyncMain, performAndWait, the plug-in's connection reports and table notifications, the
// settings page's refreshes) are posted to Qt's event loop and run there.
//
// RAII, on the GUI thread after the QApplication exists: the constructor installs, the
// destructor uninstalls (only its own installation) and runs on the spot the tasks still
// queued, so that nobody waiting in performAndWait is left hanging. Tasks posted after that go
// to whatever serves as the main thread then.
#include <cstdint>
#include <memory>

class QtMainThreadExecutor {
 public:
  QtMainThreadExecutor();
  ~QtMainThreadExecutor();
  QtMainThreadExecutor(const QtMainThreadExecutor&) = delete;
  QtMainThreadExecutor& operator=(const QtMainThreadExecutor&) = delete;

 private:
  struct State;
  std::shared_ptr<State> state_;
};
