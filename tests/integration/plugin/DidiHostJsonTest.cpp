// The reference host driven as a host's script would drive it: build/bin/didi-host --json in a
// child process with pipes, against an emulator in this test. Every read is bounded by a
// deadline (poll), so a silent or dead child fails the test instead of hanging it. The child's
// stderr is kept, and a sanitizer report in it fails the test that ran the child.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "cg3-emulator/CG3Emulator.h"
#include "support/Eventually.h"
#include "support/LocalEmulator.h"

namespace json = boost::json;
using namespace std::chrono_literals;
using didi::emulator::CG3Emulator;

namespace {

constexpr auto kWait = 10s;

// The first sanitizer report in `text` (from its first line on, shortened), or none. A child
// built with a sanitizer reports on stderr and may still exit with 0 (leaks, UBSan recoveries).
std::optional<std::string> sanitizerReport(const std::string& text) {
  static constexpr std::array<const char*, 4> kMarkers = {
      "ERROR: AddressSanitizer", "WARNING: ThreadSanitizer", "runtime error:", "LeakSanitizer"};
  std::size_t first = std::string::npos;
  for (const char* marker : kMarkers) first = std::min(first, text.find(marker));
  if (first == std::string::npos) return std::nullopt;
  const std::size_t lineStart = text.rfind('\n', first);
  return text.substr(lineStart == std::string::npos ? 0 : lineStart + 1, 6000);
}

// didi-host --json with its stdin and stdout on pipes and its stderr in a temporary file, which
// is checked for sanitizer reports once the child has gone.
class HostProcess {
 public:
  explicit HostProcess(std::vector<std::string> extraArgs = {}) : stderrFile_(std::tmpfile()) {
    // A child that has died makes a write to its input fail instead of ending this process
    // without a word: the test then fails and shows what the child wrote to stderr.
    ::signal(SIGPIPE, SIG_IGN);
    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    std::vector<std::string> args = {std::string(CG3_BIN_DIR) + "/didi-host", "--json", "--bundle",
                                     CG3_TEST_BUNDLE_DIR};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      if (stderrFile_ != nullptr) ::dup2(::fileno(stderrFile_), 2);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    toChild_ = in[1];
    fromChild_ = out[0];
  }

  ~HostProcess() {
    if (toChild_ >= 0) ::close(toChild_);
    if (pid_ > 0 && !exited_) {
      if (!waitForExit(5s)) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
      }
    }
    if (fromChild_ >= 0) ::close(fromChild_);
    if (stderrFile_ != nullptr) {
      if (const auto report = sanitizerReport(childStderr())) {
        ADD_FAILURE() << "sanitizer report in didi-host's stderr:\n" << *report;
      }
      std::fclose(stderrFile_);
    }
  }

  // What the child wrote to stderr so far.
  std::string childStderr() const {
    std::string text;
    if (stderrFile_ == nullptr) return text;
    std::rewind(stderrFile_);
    char chunk[4096];
    std::size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, stderrFile_)) > 0) text.append(chunk, n);
    return text;
  }

  bool started() const { return pid_ > 0 && toChild_ >= 0; }

  void send(const json::object& command) { sendRaw(json::serialize(command)); }
  void sendRaw(const std::string& line) {
    const std::string text = line + "\n";
    (void)!::write(toChild_, text.data(), text.size());
  }
  void closeInput() {
    ::close(toChild_);
    toChild_ = -1;
  }

  // The next output line, or none at the deadline or end of output.
  std::optional<json::object> readLine(std::chrono::milliseconds timeout = kWait) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (const auto nl = buffer_.find('\n'); nl != std::string::npos) {
        const std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        boost::system::error_code ec;
        auto value = json::parse(line, ec);
        if (ec || !value.is_object()) {
          ADD_FAILURE() << "output line is not a JSON object: " << line;
          continue;
        }
        lines_.push_back(value.get_object());
        return value.get_object();
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{fromChild_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[4096];
      const auto n = ::read(fromChild_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // Reads until a reply (a line with "ok"); events read meanwhile are kept in events().
  std::optional<json::object> reply(std::chrono::milliseconds timeout = kWait) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      auto line = readLine(std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now()));
      if (!line) return std::nullopt;
      if (line->contains("ok")) return line;
      events_.push_back(*line);
    }
    return std::nullopt;
  }

  json::object command(const json::object& c) {
    send(c);
    auto r = reply();
    EXPECT_TRUE(r) << "no reply to " << json::serialize(c);
    return r ? *r : json::object{{"ok", false}, {"error", "no reply"}};
  }

  // Reads until an event satisfying pred has been seen (already read ones count).
  bool waitForEvent(const std::function<bool(const json::object&)>& pred,
                    std::chrono::milliseconds timeout = kWait) {
    for (const auto& e : events_) {
      if (pred(e)) return true;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      auto line = readLine(std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now()));
      if (!line) return false;
      if (!line->contains("ok")) events_.push_back(*line);
      if (pred(*line)) return true;
    }
    return false;
  }

  bool waitForExit(std::chrono::milliseconds timeout, int* exitCode = nullptr) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        if (exitCode) *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return true;
      }
      ::usleep(5000);
    }
    return false;
  }

  const std::vector<json::object>& events() const { return events_; }

 private:
  std::FILE* stderrFile_ = nullptr;
  pid_t pid_ = -1;
  int toChild_ = -1;
  int fromChild_ = -1;
  bool exited_ = false;
  std::string buffer_;
  std::vector<json::object> lines_;
  std::vector<json::object> events_;
};

bool isEvent(const json::object& line, const char* name) {
  const auto* e = line.if_contains("event");
  return e && e->is_string() && e->get_string() == name;
}

class DidiHostJson : public ::testing::Test {
 protected:
  void SetUp() override {
    emulator = startLocalEmulator();
    ASSERT_TRUE(emulator);
  }
  json::object settings() const {
    return json::object{{"cgServerIPAddress", "127.0.0.1"},
                        {"cgServerPort", emulator->port()},
                        {"cgServerPassword", "5807"}};
  }
  // Applies the settings and waits until the table holds the emulator's projects.
  void connect(HostProcess& host) {
    ASSERT_EQ(host.command({{"cmd", "settings"}, {"value", settings()}}).at("ok"), true);
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    for (;;) {
      ASSERT_TRUE(
          host.waitForEvent([](const json::object& l) { return isEvent(l, "attributesChanged"); }));
      const auto reply = host.command({{"cmd", "attributes"}});
      if (reply.at("attributes").as_array().size() >= 9) return;
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the table never filled";
      host.waitForEvent([](const json::object&) { return true; }, 200ms);
    }
  }

  std::unique_ptr<CG3Emulator> emulator;
};

}  // namespace

TEST(DidiHostStderr, SanitizerReportsAreFoundAndCleanOutputPasses) {
  EXPECT_FALSE(
      sanitizerReport("2026-01-01 didi-host[1:1] Socket General Update Socket did open\n"));
  for (const char* report :
       {"==12==ERROR: AddressSanitizer: heap-use-after-free on address 0x1",
        "WARNING: ThreadSanitizer: data race (pid=7)", "x.cpp:3:5: runtime error: signed overflow",
        "==1==ERROR: LeakSanitizer: detected memory leaks"}) {
    const auto found = sanitizerReport(std::string("line before\n") + report + "\nline after\n");
    ASSERT_TRUE(found) << report;
    EXPECT_TRUE(found->starts_with(report)) << *found;
  }
}

TEST_F(DidiHostJson, HostConnectsListsWritesAndQuitsCleanly) {
  HostProcess host;
  ASSERT_TRUE(host.started());
  connect(host);

  // attributes: every attribute in order, with all its fields.
  const auto attributes = host.command({{"cmd", "attributes"}}).at("attributes").as_array();
  ASSERT_EQ(attributes.size(), 9u);
  EXPECT_EQ(attributes[0].at("name"), "CG3ComingNext");
  EXPECT_EQ(attributes[0].at("possibleValues"), nullptr);
  const auto& lowerThird = attributes[2].as_object();
  EXPECT_EQ(lowerThird.at("name"), "CG3Project Lower_Third");
  EXPECT_EQ(lowerThird.at("type"), "MultipleValues");
  EXPECT_EQ(lowerThird.at("direction"), "Output");
  EXPECT_EQ(lowerThird.at("current"), "Off");
  EXPECT_EQ(lowerThird.at("default"), "Off");
  EXPECT_EQ(json::serialize(lowerThird.at("possibleValues")), R"(["On","Off"])");

  // A project write reaches the server before the reply.
  auto r = host.command({{"cmd", "set"}, {"name", "CG3Project Lower_Third"}, {"value", "On"}});
  EXPECT_EQ(r.at("ok"), true);
  EXPECT_EQ(countRequests(*emulator, "GET", "projects/lower-third/play"), 1);

  // A text write: PUT, then one attributeChanged event.
  r = host.command({{"cmd", "set"}, {"name", "CG3Text Lower_Third Name"}, {"value", "John"}});
  EXPECT_EQ(r.at("ok"), true);
  EXPECT_EQ(countRequests(*emulator, "PUT", "projects/lower-third/items/lt-name"), 1);
  EXPECT_TRUE(host.waitForEvent([](const json::object& l) {
    return isEvent(l, "attributeChanged") && l.at("name") == "CG3Text Lower_Third Name" &&
           l.at("value") == "John" && l.at("plugin") == "Veranto CG 3";
  }));
  r = host.command({{"cmd", "get"}, {"name", "CG3Text Lower_Third Name"}});
  EXPECT_EQ(r.at("attribute").at("current"), "John");

  // status through the optional status interface. The version check runs on the connection
  // queue after the opening, independently of the password check that makes the status
  // "Connected": wait for both.
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  json::object status;
  do {
    status = host.command({{"cmd", "status"}}).at("status").as_object();
  } while (
      (status.at("connectionStatusString") != "Connected" || status.at("serverVersion") == "") &&
      std::chrono::steady_clock::now() < deadline);
  EXPECT_EQ(status.at("connectionStatusString"), "Connected");
  EXPECT_EQ(status.at("isConnected"), true);
  EXPECT_EQ(status.at("isAuthenticated"), true);
  EXPECT_EQ(status.at("serverVersion"), "3.0.1 (187)");

  // Log lines arrive as events with their level.
  EXPECT_TRUE(host.waitForEvent([](const json::object& l) {
    return isEvent(l, "log") && l.at("text") == "CG3Plugin: successfully connected" &&
           l.at("level") == 2 && l.at("notify") == false;
  }));

  EXPECT_EQ(host.command({{"cmd", "quit"}}).at("ok"), true);
  int exitCode = -1;
  EXPECT_TRUE(host.waitForExit(kWait, &exitCode));
  EXPECT_EQ(exitCode, 0);
}

TEST_F(DidiHostJson, MalformedAndUnknownCommandsGetErrorRepliesInOrder) {
  HostProcess host;
  ASSERT_TRUE(host.started());
  host.sendRaw("{not json");
  host.sendRaw("[1,2]");
  host.sendRaw(R"({"cmd":"frobnicate","id":3})");
  host.sendRaw(R"({"cmd":"set","name":"CG3ComingNext"})");
  host.sendRaw(R"({"cmd":"setDefaultState","project":"Weather"})");
  host.sendRaw(R"({"cmd":"defaultSettings","id":"last"})");
  for (int i = 0; i < 5; ++i) {
    auto r = host.reply();
    ASSERT_TRUE(r) << "reply " << i;
    EXPECT_EQ(r->at("ok"), false) << json::serialize(*r);
    EXPECT_TRUE(r->contains("error"));
    if (i == 2) {
      EXPECT_EQ(r->at("id"), 3);
    }
  }
  auto last = host.reply();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->at("ok"), true);
  EXPECT_EQ(last->at("id"), "last");
  EXPECT_EQ(last->at("defaultSettings").at("cgServerPort"), 0);
  host.closeInput();  // end of input ends the host too
  int exitCode = -1;
  EXPECT_TRUE(host.waitForExit(kWait, &exitCode));
  EXPECT_EQ(exitCode, 0);
}

// {"cmd":"help"} lists the commands, and every command it lists is one the host knows (without
// its members, each is refused for what it lacks, never as unknown).
TEST_F(DidiHostJson, HelpListsTheCommandsTheHostKnows) {
  HostProcess host;
  ASSERT_TRUE(host.started());
  const auto help = host.command({{"cmd", "help"}});
  ASSERT_EQ(help.at("ok"), true) << json::serialize(help);
  const auto& commands = help.at("commands").as_array();
  EXPECT_GE(commands.size(), 10u);
  for (const auto& entry : commands) {
    const std::string cmd(entry.at("cmd").as_string());
    EXPECT_FALSE(entry.at("does").as_string().empty()) << cmd;
    if (cmd == "quit") continue;
    const auto reply = host.command({{"cmd", cmd}});
    const auto* error = reply.if_contains("error");
    EXPECT_TRUE(!error || error->as_string().find("unknown command") == json::string::npos)
        << cmd << ": " << json::serialize(reply);
  }
  EXPECT_EQ(host.command({{"cmd", "quit"}}).at("ok"), true);
  EXPECT_TRUE(host.waitForExit(kWait));
}

TEST_F(DidiHostJson, ComingNextFollowsTheScriptedPlaybackStatus) {
  HostProcess host;
  ASSERT_TRUE(host.started());
  connect(host);
  emulator->clearRequestLog();
  host.command({{"cmd", "playback"}, {"position", 95}, {"remaining", 5}});
  host.command(
      {{"cmd", "set"}, {"name", "CG3ComingNext"}, {"value", "#-10#8#Weather Temperature 21 C#"}});
  ASSERT_TRUE(eventually(
      [&] { return countRequests(*emulator, "GET", "projects/weather/play") == 1; }, kWait));
  EXPECT_EQ(countRequests(*emulator, "PUT", "projects/weather/items/wx-temperature"), 1);
  const auto record = emulator->project("weather");
  ASSERT_TRUE(record);
  EXPECT_NE(json::serialize(*record).find("21 C"), std::string::npos);
  host.command({{"cmd", "playback"}, {"status", nullptr}});  // nothing playing: off air
  ASSERT_TRUE(eventually(
      [&] { return countRequests(*emulator, "GET", "projects/weather/stop") >= 1; }, kWait));
  EXPECT_TRUE(host.waitForEvent([](const json::object& l) {
    return isEvent(l, "log") && l.at("text") == "CG3Plugin: stopping the coming next project";
  }));
  host.command({{"cmd", "quit"}});
}

TEST_F(DidiHostJson, HostWithoutPlaybackStatusRefusesTheCountdown) {
  HostProcess host({"--no-playback-status"});
  ASSERT_TRUE(host.started());
  host.command({{"cmd", "set"}, {"name", "CG3ComingNext"}, {"value", "#0#10#"}});
  EXPECT_TRUE(host.waitForEvent([](const json::object& l) {
    return isEvent(l, "log") && l.at("text") == "CG3Plugin: Didi version is not supported !" &&
           l.at("level") == 0 && l.at("notify") == true;
  }));
  host.command({{"cmd", "quit"}});
}

TEST_F(DidiHostJson, DefaultStatesAndSettingsArePersistedPrivately) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("didi-host-test-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  const fs::path file = dir / "nested" / "settings.json";
  {
    HostProcess host({"--settings", file.string()});
    ASSERT_TRUE(host.started());
    connect(host);
    auto r = host.command({{"cmd", "setDefaultState"}, {"project", "Weather"}, {"state", true}});
    EXPECT_EQ(r.at("ok"), true);
    r = host.command({{"cmd", "defaultSettings"}});
    EXPECT_EQ(r.at("defaultSettings").at("cgProjectsDefaultStates").at("Weather"), true);
    host.command({{"cmd", "quit"}});
    EXPECT_TRUE(host.waitForExit(kWait));
  }
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  const auto stored = json::parse(text.str()).as_object();
  EXPECT_EQ(stored.at("cgServerPassword"), "5807");
  EXPECT_EQ(stored.at("cgServerPort"), emulator->port());
  EXPECT_EQ(stored.at("cgProjectsDefaultStates").at("Weather"), true);

  // A second host starts from the stored settings and connects on its own.
  {
    HostProcess host({"--settings", file.string()});
    ASSERT_TRUE(host.started());
    EXPECT_TRUE(host.waitForEvent([](const json::object& l) {
      return isEvent(l, "log") && l.at("text") == "CG3Plugin: successfully connected";
    }));
    auto r = host.command({{"cmd", "get"}, {"name", "CG3Project Weather"}});
    EXPECT_EQ(r.at("ok"), true);
    host.command({{"cmd", "quit"}});
  }
  fs::remove_all(dir);
}

// The pair as a host's script sees it: the backup's status beside the main one's, a drift the
// comparison finds, and syncBackup bringing the backup into step; without a backup, syncBackup
// is refused.
TEST_F(DidiHostJson, StatusCarriesTheBackupAndSyncBackupBringsItIntoStep) {
  HostProcess host;
  ASSERT_TRUE(host.started());
  const auto backup = startLocalEmulator();
  ASSERT_TRUE(backup);
  EXPECT_EQ(host.command({{"cmd", "syncBackup"}}).at("ok"), false);
  auto pair = settings();
  pair["cgBackupServerIPAddress"] = "127.0.0.1";
  pair["cgBackupServerPort"] = backup->port();
  pair["cgBackupServerPassword"] = "5807";
  ASSERT_EQ(host.command({{"cmd", "settings"}, {"value", pair}}).at("ok"), true);
  // Neither password is shown (the console's "settings" shows the same dictionary).
  const auto shown = host.command({{"cmd", "defaultSettings"}}).at("defaultSettings");
  EXPECT_EQ(shown.at("cgServerPassword"), "(set, hidden)");
  EXPECT_EQ(shown.at("cgBackupServerPassword"), "(set, hidden)");
  EXPECT_EQ(json::serialize(shown).find("5807"), std::string::npos) << json::serialize(shown);
  const auto statusWhen = [&](const std::function<bool(const json::object&)>& wanted) {
    json::object status;
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    do {
      status = host.command({{"cmd", "status"}}).at("status").as_object();
      if (wanted(status)) break;
      host.waitForEvent([](const json::object&) { return false; }, 50ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return status;
  };
  const auto connected = [](const json::object& s) {
    const auto* b = s.if_contains("backup");
    return s.at("isConnected") == true && b && b->as_object().at("isConnected") == true;
  };
  auto status = statusWhen(connected);
  ASSERT_TRUE(status.contains("backup")) << json::serialize(status);
  EXPECT_EQ(status.at("backup").at("connectionStatusString"), "Connected");
  EXPECT_EQ(status.at("backup").at("attributesFollowBackup"), false);

  backup->setProjectStatus("weather", "Playing");
  status = statusWhen(
      [](const json::object& s) { return !s.at("backup").at("differences").as_array().empty(); });
  ASSERT_EQ(status.at("backup").at("differences").as_array().size(), 1u) << json::serialize(status);
  const auto reply = host.command({{"cmd", "syncBackup"}});
  EXPECT_EQ(reply.at("ok"), true);
  EXPECT_EQ(reply.at("sent"), 1);
  status = statusWhen(
      [](const json::object& s) { return s.at("backup").at("differences").as_array().empty(); });
  EXPECT_TRUE(status.at("backup").at("differences").as_array().empty());
  EXPECT_TRUE(eventually([&] { return backup->project("weather")->at("status") == "Stopped"; }));
  EXPECT_EQ(host.command({{"cmd", "quit"}}).at("ok"), true);
  EXPECT_TRUE(host.waitForExit(kWait));
}
