// main() of the UI tests: a QApplication on Qt's offscreen platform (unless another platform
// is asked for), with Qt's event loop installed as the SDK's main thread, as a Qt host does.
#include <gmock/gmock.h>

#include <QApplication>
#include <QCoreApplication>
#include <QEventLoop>

#include "qt/QtMainThreadExecutor.h"
#include "support/MainThreadFlush.h"

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  ::testing::InitGoogleMock(&argc, argv);
  QApplication app(argc, argv);
  // The tests wait on this thread: while they do, Qt's events (the SDK's main-thread tasks
  // among them) keep running.
  setMainThreadPump([] { QCoreApplication::processEvents(QEventLoop::AllEvents); });
  int result = 0;
  {
    QtMainThreadExecutor mainThread;
    result = RUN_ALL_TESTS();
  }
  return result;
}
