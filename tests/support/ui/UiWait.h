#pragma once
// Waits of the UI tests. The test's thread is Qt's GUI thread and the SDK's main thread, so a
// wait must keep Qt's event loop running: the plug-in's reports and the page's refreshes run
// there, and other threads wait for it (performAndWait). Built on the one bounded eventually()
// and the main-thread pump the UI tests' main() installs (MainThreadFlush.h, which also gives
// them flushMainThread).
#include <chrono>
#include <functional>

#include "support/Eventually.h"
#include "support/MainThreadFlush.h"

// Polls pred, running Qt's events between polls, until it holds or the timeout passes.
inline bool eventuallyOnMain(const std::function<bool()>& pred,
                             std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  return eventually(
      [&] {
        pumpMainThread();
        return pred();
      },
      timeout);
}
