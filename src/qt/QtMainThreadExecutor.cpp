#include "qt/QtMainThreadExecutor.h"

#include <mutex>
#include <thread>
#include <utility>

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include "platform/MainThread.h"
#include "platform/MainThreadExecutor.h"
#include "platform/Runtime.h"

struct QtMainThreadExecutor::State {
  std::mutex mutex;
  bool installed = false;       // mutex
  QObject* receiver = nullptr;  // lives on the GUI thread while installed
  std::uint64_t generation = 0;
};

QtMainThreadExecutor::QtMainThreadExecutor() : state_(std::make_shared<State>()) {
  state_->receiver = new QObject();
  // The executor holds the state: a post racing with the uninstall still finds it, sees that
  // it is no longer installed and passes the task on to the current main thread.
  auto post = [state = state_](didi::MainTask task) {
    {
      std::lock_guard lock(state->mutex);
      if (state->installed) {
        // Thread-safe: a queued call is an event posted to the receiver's (the GUI) thread.
        QMetaObject::invokeMethod(state->receiver, std::move(task), Qt::QueuedConnection);
        return;
      }
    }
    didi::asyncMain(std::move(task));
  };
  std::lock_guard lock(state_->mutex);
  state_->installed = true;
  state_->generation =
      didi::Runtime::instance().mainThread().install(std::move(post), std::this_thread::get_id());
}

QtMainThreadExecutor::~QtMainThreadExecutor() {
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(state_->mutex);
    generation = state_->generation;
  }
  didi::Runtime::instance().mainThread().uninstall(generation);
  {
    std::lock_guard lock(state_->mutex);
    state_->installed = false;
  }
  // Nothing reaches the receiver any more: what it holds runs now, here on the GUI thread.
  QCoreApplication::sendPostedEvents(state_->receiver, QEvent::MetaCall);
  delete state_->receiver;
  state_->receiver = nullptr;
}
