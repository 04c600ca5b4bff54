// SerialQueue: the connection queue's one-thread TaskQueue (whose order, waiting, exceptions
// and teardown TaskQueueTest covers), under its label and with its thread's name.
#include "platform/SerialQueue.h"

#include <pthread.h>

#include <string>

#include <gtest/gtest.h>

using didi::SerialQueue;

TEST(SerialQueue, RunsOnOneThreadNamedForADebuggerUnderItsLabel) {
  SerialQueue queue("com.example.queue.with.a.long.label", "short-name");
  EXPECT_EQ(queue.label(), "com.example.queue.with.a.long.label");
  std::string name;
  bool current = false;
  queue.sync([&] {
    char buffer[16] = {};
    pthread_getname_np(pthread_self(), buffer, sizeof buffer);
    name = buffer;
    current = queue.isCurrent();
  });
  EXPECT_EQ(name, "short-name");
  EXPECT_TRUE(current);
  EXPECT_FALSE(queue.isCurrent());
}
