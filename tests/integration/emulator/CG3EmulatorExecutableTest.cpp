// The cg3-emulator executable as scripts and the demo use it: the port announced on the first
// line, commands on stdin answered one line each, a clean exit on SIGTERM.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <filesystem>
#include <string>

#include "RawPeer.h"

namespace {

using namespace rawpeer;

// The executable with pipes on stdin and stdout; killed on destruction if still running.
class Child {
 public:
  // If either pipe cannot be made, the constructor returns with pid_ still -1, so the test's check
  // on pid() fails and the destructor closes nothing.
  explicit Child(const std::string& path, const std::vector<std::string>& args) {
    int in[2], out[2];
    // O_CLOEXEC keeps the pipe ends out of the executed program; dup2 clears the flag on
    // descriptors 0 and 1, so only those survive execv.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    // Built before fork: the child of a threaded process may only make async-signal-safe calls.
    std::vector<char*> argv{const_cast<char*>(path.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // In the child, the pipe's read end becomes stdin and the other pipe's write end becomes
    // stdout; exit code 127 marks a failed execv, which waitForExit reports as nonzero.
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::execv(path.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    // The parent closes the child's ends first, so a read sees end-of-file once the child exits
    // and readLine returns nullopt instead of waiting out its timeout.
    stdin_ = in[1];
    stdout_ = out[0];
  }
  // The child is killed and reaped only if waitForExit has not already reaped it, so no zombie is
  // left and no reaped pid is signalled.
  ~Child() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (stdin_ >= 0) ::close(stdin_);
    if (stdout_ >= 0) ::close(stdout_);
  }

  // A single write: a short or failed write returns false.
  bool writeLine(const std::string& line) {
    const std::string text = line + "\n";
    return ::write(stdin_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }

  // pending_ keeps bytes across calls, because one read may bring several lines; the rest waits
  // for the next call. The newline is dropped, and nullopt means the deadline passed or stdout
  // reached end-of-file or failed.
  std::optional<std::string> readLine(std::chrono::milliseconds timeout = kTimeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (const auto eol = pending_.find('\n'); eol != std::string::npos) {
        std::string line = pending_.substr(0, eol);
        pending_.erase(0, eol + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{stdout_, POLLIN, 0};
      // A poll timeout or error loops back, so the deadline check above ends the wait.
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[1024];
      const auto n = ::read(stdout_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      pending_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // The exit status, or none if it did not exit in time.
  std::optional<int> waitForExit(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      ::usleep(5000);
    }
    return std::nullopt;
  }

  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1, stdout_ = -1;
  bool exited_ = false;
  std::string pending_;
};

const std::string kExecutable = std::string(CG3_BIN_DIR) + "/cg3-emulator";

TEST(CG3EmulatorExecutable, AnnouncesItsPortObeysStdinAndStopsCleanlyOnSigterm) {
  // The test is skipped, not failed, when the executable was not built.
  if (!std::filesystem::exists(kExecutable)) GTEST_SKIP() << kExecutable << " is not built";
  // Port 0 makes the executable choose a port and announce it; the password holds a space so the
  // URL-encoded form "pw%201" is checked.
  Child child(kExecutable, {"--port", "0", "--password", "pw 1"});
  ASSERT_GT(child.pid(), 0);
  const auto first = child.readLine();
  ASSERT_TRUE(first);
  const std::string prefix = "listening on 127.0.0.1:";
  // rfind(prefix, 0) == 0 tests for the prefix; stoi then reads the digits after it.
  ASSERT_EQ(first->rfind(prefix, 0), 0u) << *first;
  const auto port = static_cast<std::uint16_t>(std::stoi(first->substr(prefix.size())));

  // The shipped fixture and the password from the command line are in effect.
  auto reply = exchange(port, "GET", "/authenticate?password=pw%201");
  ASSERT_TRUE(reply);
  EXPECT_EQ(json::parse(reply->body).at("success"), true);

  // The socket is opened before the command, so the status broadcast reaches it.
  RawWebSocket ws(port, "projects/weather/update", "v1.1.CGProjectMainUpdates");
  ASSERT_TRUE(ws.open());
  ASSERT_TRUE(child.writeLine("status weather On Air"));
  EXPECT_EQ(child.readLine(), "ok");
  EXPECT_EQ(ws.readMessage(),
            json::parse(R"({"type":"project property","changes":{"status":"On Air"}})"));
  ASSERT_TRUE(child.writeLine("item weather wx-temperature {\"text\":\"5 °C\"}"));
  EXPECT_EQ(child.readLine(), "ok");
  EXPECT_EQ(ws.readMessage(), json::parse(R"({"type":"item property",
      "itemUniqueID":"wx-temperature","changes":{"text":"5 °C"}})"));
  ASSERT_TRUE(child.writeLine("add not-json"));
  EXPECT_EQ(child.readLine()->rfind("error:", 0), 0u);
  ASSERT_TRUE(child.writeLine("reply html version"));
  EXPECT_EQ(child.readLine(), "ok");
  EXPECT_EQ(exchange(port, "GET", "/version")->status, 404);

  ::kill(child.pid(), SIGTERM);
  // After SIGTERM the exit status must be 0 and the emulator must close the open WebSocket.
  EXPECT_EQ(child.waitForExit(kTimeout), 0);
  EXPECT_TRUE(ws.connection().waitForClose(kTimeout));
}

TEST(CG3EmulatorExecutable, QuitCommandEndsItAndABadFixtureIsRefused) {
  if (!std::filesystem::exists(kExecutable)) GTEST_SKIP() << kExecutable << " is not built";
  {
    Child child(kExecutable, {});
    ASSERT_TRUE(child.readLine());
    ASSERT_TRUE(child.writeLine("quit"));
    EXPECT_EQ(child.readLine(), "ok");
    EXPECT_EQ(child.waitForExit(kTimeout), 0);
  }
  Child child(kExecutable, {"--fixture", "/nonexistent/fixture.json"});
  // With a missing fixture no port line is printed: readLine gets end-of-file and the exit status
  // is nonzero.
  EXPECT_FALSE(child.readLine());
  EXPECT_NE(child.waitForExit(kTimeout), 0);
}

}  // namespace
