#pragma once
// The tests' one way to let the main thread catch up: it runs the main-thread work queued so
// far (and what that work queues in turn, ahead of a marker) and tells whether it did within
// the bound. From any other thread it waits for the main thread. On the main thread itself
// (the UI tests, whose thread is Qt's GUI thread and the SDK's main thread) it keeps that
// thread's event loop turning meanwhile, through the pump the test's main() installs.
#include <chrono>
#include <functional>

bool flushMainThread(std::chrono::milliseconds timeout = std::chrono::seconds(10));
// What flushMainThread (and the UI tests' waits) run, on the main thread, to let it serve its
// queue while the caller waits there: Qt's processEvents in the UI tests. None by default.
void setMainThreadPump(std::function<void()> pump);
void pumpMainThread();
