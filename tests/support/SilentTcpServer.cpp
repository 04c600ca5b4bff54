/*
 * A loopback TCP server whose thread accepts connections, reads and discards whatever arrives, and
 * never replies. The object and its thread share one State: the thread polls a wake pipe, the
 * listener and each client, and updates the connection counts under the mutex. Each change to the
 * counts wakes every waiter on the condition variable. The constructor starts the thread only once
 * bind, listen and getsockname have all succeeded, and the destructor wakes the thread, joins it,
 * and only then closes the descriptors.
 */
#include "SilentTcpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

struct SilentTcpServer::State {
  int listener = -1;
  int wakeRead = -1;  // the destructor writes to the other end to stop the thread
  int wakeWrite = -1;
  std::uint16_t port = 0;
  std::thread thread;

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::size_t accepted = 0;  // guarded by mutex
  std::size_t open = 0;      // guarded by mutex

  void serve();
};

// Server thread. Every wait is in poll(), which the wake pipe ends; it runs until the
// destructor asks it to stop.
void SilentTcpServer::State::serve() {
  std::vector<int> clients;
  for (;;) {
    std::vector<pollfd> fds;
    fds.push_back({wakeRead, POLLIN, 0});
    fds.push_back({listener, POLLIN, 0});
    for (int fd : clients) fds.push_back({fd, POLLIN, 0});
    // A failed poll, such as one cut short by a signal, simply retries with the same set.
    if (::poll(fds.data(), fds.size(), -1) < 0) continue;
    // The wake pipe is checked first, so a stop request wins even when clients or the listener are
    // also ready.
    if (fds[0].revents != 0) break;
    std::vector<int> still;
    std::size_t closed = 0;
    // Entries 0 and 1 are the wake pipe and the listener, so the clients start at index 2.
    for (std::size_t i = 2; i < fds.size(); ++i) {
      if (fds[i].revents == 0) {
        still.push_back(fds[i].fd);
        continue;
      }
      char buffer[4096];
      // A read of 0 (the peer closed) or -1 ends the connection. For example, with 3 clients where
      // one closes, `still` keeps 2 and `closed` becomes 1.
      if (::read(fds[i].fd, buffer, sizeof buffer) > 0) {
        still.push_back(fds[i].fd);  // read and dropped: the server never answers
      } else {
        ::close(fds[i].fd);
        ++closed;
      }
    }
    clients = std::move(still);
    std::size_t added = 0;
    if (fds[1].revents & POLLIN) {
      // Each round accepts at most one connection, but another pending connection keeps the
      // listener readable, so the next poll returns at once.
      const int fd = ::accept(listener, nullptr, nullptr);
      if (fd >= 0) {
        clients.push_back(fd);
        added = 1;
      }
    }
    if (added != 0 || closed != 0) {
      {
        std::lock_guard lock(mutex);
        accepted += added;
        // For example, with open = 2, one accepted and one closed in the same round, open becomes
        // 2 + 1 - 1 = 2.
        open = open + added - closed;
      }
      changed.notify_all();
    }
  }
  for (int fd : clients) ::close(fd);
}

SilentTcpServer::SilentTcpServer() : state_(std::make_shared<State>()) {
  int pipeFds[2];
  // On any early return no thread is started, so isListening() is false and port() stays 0.
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return;
  state_->wakeRead = pipeFds[0];
  state_->wakeWrite = pipeFds[1];
  state_->listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the OS choose a free port, which getsockname then reads back.
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (state_->listener < 0 ||
      ::bind(state_->listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(state_->listener, 16) != 0 ||
      ::getsockname(state_->listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return;
  }
  state_->port = ntohs(address.sin_port);
  // The lambda holds its own shared_ptr copy of the State.
  state_->thread = std::thread([state = state_] { state->serve(); });
}

SilentTcpServer::~SilentTcpServer() {
  if (state_->thread.joinable()) {
    const char wake = 'x';
    (void)!::write(state_->wakeWrite, &wake, 1);
    // The thread is joined before the descriptors are closed, so it is never polling a descriptor
    // that has already been closed.
    state_->thread.join();
  }
  for (int fd : {state_->listener, state_->wakeRead, state_->wakeWrite}) {
    if (fd >= 0) ::close(fd);
  }
}

bool SilentTcpServer::isListening() const {
  return state_->thread.joinable();
}

std::uint16_t SilentTcpServer::port() const {
  return state_->port;
}

std::size_t SilentTcpServer::acceptedCount() const {
  std::lock_guard lock(state_->mutex);
  return state_->accepted;
}

std::size_t SilentTcpServer::openCount() const {
  std::lock_guard lock(state_->mutex);
  return state_->open;
}

bool SilentTcpServer::waitForAccepted(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  // This returns the predicate's value once the timeout passes, so it is false if the count was
  // still not reached.
  return state_->changed.wait_for(lock, timeout, [&] { return state_->accepted >= count; });
}

bool SilentTcpServer::waitForOpenAtMost(std::size_t count,
                                        std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, timeout, [&] { return state_->open <= count; });
}
