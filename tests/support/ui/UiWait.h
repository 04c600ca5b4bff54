#pragma once
// Waits of the UI tests. The test's thread is Qt's GUI thread and the SDK's main thread, so a
// wait must keep Qt's event loop running: the plug-in's reports and the page's refreshes run
// there, and other threads wait for it (performAndWait). Built on the one bounded eventually().
#include <chrono>
#include <functional>
#include <memory>

#include <QCoreApplication>
#include <QEventLoop>

#include "platform/MainThread.h"
#include "support/Eventually.h"

// Polls pred, running Qt's events between polls, until it holds or the timeout passes.
inline bool eventuallyOnMain(const std::function<bool()>& pred,
                             std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  return eventually(
      [&] {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        return pred();
      },
      timeout);
}

// Runs the main-thread work queued so far (and what it queues in turn, before the marker).
inline bool flushMainThread() {
  const auto ran = std::make_shared<bool>(false);
  didi::asyncMain([ran] { *ran = true; });
  return eventuallyOnMain([&] { return *ran; });
}
