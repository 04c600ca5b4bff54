// The project update socket's hand-over: a socket that is let go is detached (delegate cleared)
// before it is disconnected, exactly once, and released; giving the held socket again is a
// no-op; a copy never owns the socket.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/CGProject.h"
#include "support/FakeWebSocket.h"

namespace {

using Events = std::vector<std::string>;
const Events kLetGo{"setDelegate", "setDelegate(none)", "disconnect"};

std::shared_ptr<FakeWebSocket> socketWithDelegate(
    const std::shared_ptr<OrbelClientWebSocketDelegate>& delegate) {
  auto socket = FakeWebSocket::forProject();
  socket->setDelegate(delegate);
  return socket;
}

// The project is given two sockets in turn, and the test expects the sequence kLetGo only on the
// first one. That sequence is the delegate set by socketWithDelegate, then cleared by the project,
// then a single disconnect. The second socket must keep only its original setDelegate.
TEST(CGProjectSocket, ReplacedSocketIsDetachedBeforeDisconnectAndReleased) {
  auto delegate = std::make_shared<NullSocketDelegate>();
  auto project = CGProject::create();
  auto first = socketWithDelegate(delegate);
  auto second = socketWithDelegate(delegate);
  // The weak pointer does not keep the first socket alive, so it can later show whether anything
  // else still holds it.
  std::weak_ptr<FakeWebSocket> firstWeak = first;

  project->setMainUpdateSocket(first);
  project->setMainUpdateSocket(second);
  EXPECT_EQ(first->calls(), kLetGo);
  EXPECT_EQ(second->calls(), Events{"setDelegate"}) << "the new socket must be left alone";
  EXPECT_EQ(project->mainUpdateSocket(), second);

  // This drops the test's own reference. After it, the weak pointer can only expire if the project
  // dropped the copy it held when the second socket replaced it.
  first.reset();
  EXPECT_TRUE(firstWeak.expired()) << "the record must release the socket it let go";
}

// The same socket is handed over twice. If the project compared the two sockets by identity, the
// second call changes nothing, and the log holds only the helper's setDelegate.
TEST(CGProjectSocket, GivingHeldSocketAgainNeitherDetachesNorDisconnects) {
  auto delegate = std::make_shared<NullSocketDelegate>();
  auto project = CGProject::create();
  auto socket = socketWithDelegate(delegate);
  project->setMainUpdateSocket(socket);
  project->setMainUpdateSocket(socket);
  EXPECT_EQ(socket->calls(), Events{"setDelegate"});
  EXPECT_EQ(project->mainUpdateSocket(), socket);
}

// The project lives only inside the inner braces, so the socket outlives it. Destruction must do
// the same let-go sequence as a replacement does, and the disconnect count confirms exactly one
// disconnect.
TEST(CGProjectSocket, DestroyingRecordDisconnectsItsSocketExactlyOnceAfterDetaching) {
  auto delegate = std::make_shared<NullSocketDelegate>();
  auto socket = socketWithDelegate(delegate);
  {
    auto project = CGProject::create();
    project->setMainUpdateSocket(socket);
  }
  EXPECT_EQ(socket->calls(), kLetGo);
  EXPECT_EQ(socket->disconnectCalls(), 1);
}

// Setting nullptr lets the socket go and disconnects it once. A second nullptr, and then the
// destructor, find no socket held, so the count stays at 1.
TEST(CGProjectSocket, SocketSetToNoneIsNotDisconnectedAgainOnDestruction) {
  auto socket = FakeWebSocket::forProject();
  {
    auto project = CGProject::create();
    project->setMainUpdateSocket(socket);
    project->setMainUpdateSocket(nullptr);
    EXPECT_EQ(project->mainUpdateSocket(), nullptr);
    project->setMainUpdateSocket(nullptr);
  }
  EXPECT_EQ(socket->disconnectCalls(), 1);
}

// The copy reports no socket. Destroying it therefore leaves the count at 0, and only resetting
// the original project brings the count to 1.
TEST(CGProjectSocket, CopyDoesNotOwnSocketSoReleasingCopyKeepsOriginalConnected) {
  auto socket = FakeWebSocket::forProject();
  auto project = CGProject::create();
  project->setMainUpdateSocket(socket);
  {
    auto copy = project->copy();
    EXPECT_EQ(copy->mainUpdateSocket(), nullptr);
  }
  EXPECT_EQ(socket->disconnectCalls(), 0);
  EXPECT_EQ(project->mainUpdateSocket(), socket);
  project.reset();
  EXPECT_EQ(socket->disconnectCalls(), 1);
}

}  // namespace
