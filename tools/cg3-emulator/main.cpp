// cg3-emulator: runs the CG server emulator until SIGINT/SIGTERM or "quit" on stdin.
//
//   cg3-emulator [--port N] [--fixture FILE] [--password PW]
//
// The first line on stdout is "listening on 127.0.0.1:PORT", so scripts can start it with
// port 0 and read the port back. Stdin takes one command per line and answers one line each
// ("ok", a value, or "error: ..."); "help" lists them.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <cstdio>
#include <iostream>
#include <map>
#include <sstream>
#include <string>

#include "cg3-emulator/CG3Emulator.h"

namespace {

using didi::emulator::CG3Emulator;

constexpr const char* kHelp =
    "commands: add <json> | remove <id> | replace <id> <json> | publish <id> | unpublish <id> | "
    "status <id> <status> | item <pid> <iid> <json-changes> | send <id|-> <text> | drop | "
    "close | freeze on|off | protocol normal|refuse|omit|other | "
    "reply normal|blackhole|malformed|wrongkind|html|trickle [prefix] | delay <ms> | "
    "cookie <text> | password <pw> | projects | log | port | quit";

// Anything that is not a JSON object, such as an array or a parse error, gets the same error line.
std::optional<boost::json::object> parseObject(const std::string& text, std::string& error) {
  boost::system::error_code ec;
  auto v = boost::json::parse(text, ec);
  if (ec || !v.is_object()) {
    error = "error: expected a JSON object";
    return std::nullopt;
  }
  return v.as_object();
}

// Runs one command line; the answer is one line without its newline.
std::string runCommand(CG3Emulator& emu, const std::string& line, bool& quit) {
  std::istringstream in(line);
  std::string cmd;
  in >> cmd;
  std::string rest;
  // The rest of the line after the command, with its leading whitespace skipped.
  std::getline(in >> std::ws, rest);
  // Splits the first word off text and leaves the remainder in it: for "item p1 i2 {"a":1}" two
  // calls give "p1" and "i2", and rest holds {"a":1}.
  auto firstWord = [](std::string& text) {
    std::istringstream words(text);
    std::string word;
    words >> word;
    std::string remainder;
    std::getline(words >> std::ws, remainder);
    text = remainder;
    return word;
  };
  std::string error;
  // An empty line yields "", and main prints no reply for it.
  if (cmd.empty()) return "";
  if (cmd == "help") return kHelp;
  if (cmd == "quit") {
    quit = true;
    return "ok";
  }
  if (cmd == "port") return std::to_string(emu.port());
  if (cmd == "projects") return boost::json::serialize(emu.projects());
  if (cmd == "log") {
    const auto log = emu.requestLog();
    std::string out = std::to_string(log.size()) + " requests";
    // The log is one line: the count, then each request's method and raw target, e.g. "2 requests
    // | GET /version | PUT /projects/p1".
    for (const auto& r : log) out += " | " + r.method + " " + r.target;
    return out;
  }
  if (cmd == "add") {
    auto record = parseObject(rest, error);
    if (!record) return error;
    emu.addProject(*record);
    return "ok";
  }
  // remove without an ID falls through to the unknown-command error.
  if (cmd == "remove" && !rest.empty()) {
    emu.removeProject(rest);
    return "ok";
  }
  if (cmd == "replace") {
    const auto id = firstWord(rest);
    auto record = parseObject(rest, error);
    if (!record) return error;
    emu.replaceProject(id, *record);
    return "ok";
  }
  if ((cmd == "publish" || cmd == "unpublish") && !rest.empty()) {
    emu.setProjectPublished(rest, cmd == "publish");
    return "ok";
  }
  if (cmd == "status") {
    const auto id = firstWord(rest);
    if (id.empty() || rest.empty()) return "error: status <id> <status>";
    emu.setProjectStatus(id, rest);
    return "ok";
  }
  if (cmd == "item") {
    const auto pid = firstWord(rest);
    const auto iid = firstWord(rest);
    auto changes = parseObject(rest, error);
    if (!changes) return error;
    emu.changeItem(pid, iid, *changes);
    return "ok";
  }
  if (cmd == "send") {
    const auto id = firstWord(rest);
    // "-" names the general channel; the text after the ID may be empty and is sent as it is.
    if (id == "-")
      emu.sendOnGeneralChannel(rest);
    else
      emu.sendOnProjectChannel(id, rest);
    return "ok";
  }
  if (cmd == "drop") {
    emu.dropAllConnections();
    return "ok";
  }
  if (cmd == "close") {
    emu.closeAllWebSockets();
    return "ok";
  }
  // Only exactly "on" or "off" matches; anything else falls through to the unknown-command error.
  if (cmd == "freeze" && (rest == "on" || rest == "off")) {
    emu.setWebSocketsFrozen(rest == "on");
    return "ok";
  }
  if (cmd == "protocol") {
    static const std::map<std::string, didi::emulator::ProtocolMode> modes = {
        {"normal", didi::emulator::ProtocolMode::Normal},
        {"refuse", didi::emulator::ProtocolMode::Refuse},
        {"omit", didi::emulator::ProtocolMode::Omit},
        {"other", didi::emulator::ProtocolMode::Other}};
    const auto it = modes.find(rest);
    if (it == modes.end()) return "error: protocol normal|refuse|omit|other";
    emu.setProtocolMode(it->second);
    return "ok";
  }
  if (cmd == "reply") {
    static const std::map<std::string, didi::emulator::ReplyMode> modes = {
        {"normal", didi::emulator::ReplyMode::Normal},
        {"blackhole", didi::emulator::ReplyMode::BlackHole},
        {"malformed", didi::emulator::ReplyMode::MalformedJSON},
        {"wrongkind", didi::emulator::ReplyMode::WrongKind},
        {"html", didi::emulator::ReplyMode::HtmlError},
        {"trickle", didi::emulator::ReplyMode::Trickle}};
    // The first word picks the mode; what is left, possibly empty, goes on as the path prefix.
    const auto it = modes.find(firstWord(rest));
    if (it == modes.end()) return "error: reply <mode> [prefix]";
    emu.setReplyMode(it->second, rest);
    return "ok";
  }
  if (cmd == "delay") {
    try {
      // stoi throws on text without a leading number or one out of int range; both become the
      // usage error.
      emu.setReplyDelay(std::chrono::milliseconds(std::stoi(rest)));
    } catch (const std::exception&) {
      return "error: delay <ms>";
    }
    return "ok";
  }
  if (cmd == "cookie") {
    // An empty text is passed on as well.
    emu.setResponseCookie(rest);
    return "ok";
  }
  if (cmd == "password" && !rest.empty()) {
    emu.setPassword(rest);
    return "ok";
  }
  return "error: unknown command (try help)";
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"CG server emulator: REST endpoints and update channels on 127.0.0.1"};
  int port = 0;
  std::string fixturePath;
  // Starts from the emulator's own default, so leaving --password out keeps it.
  std::string password = CG3Emulator::Options{}.password;
  // The range check keeps the value within uint16_t, so the cast below keeps it unchanged.
  app.add_option("--port", port, "TCP port (0: the system picks one)")->check(CLI::Range(0, 65535));
  app.add_option("--fixture", fixturePath, "projects file {\"projects\":[...]} (default: shipped)");
  app.add_option("--password", password, "the server's password");
  CLI11_PARSE(app, argc, argv);

  CG3Emulator::Options options;
  options.port = static_cast<std::uint16_t>(port);
  options.password = password;
  if (fixturePath.empty()) {
    options.fixture = CG3Emulator::defaultFixture();
  } else {
    didi::Error error;
    options.fixture = CG3Emulator::loadFixtureFile(fixturePath, &error);
    // A fixture that cannot be loaded exits with code 2, before anything listens.
    if (!options.fixture) {
      std::cerr << "cg3-emulator: " << error.localizedDescription << "\n";
      return 2;
    }
  }

  // The signals are taken as readable events on a descriptor, next to stdin, so the main
  // thread can wait for both at once and shut down in order. Blocked before any thread starts,
  // so the server thread inherits the mask and never receives them itself.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigprocmask(SIG_BLOCK, &signals, nullptr);
  // Only reading from this descriptor reports the blocked signals, as readable events.
  const int signalFd = signalfd(-1, &signals, SFD_CLOEXEC);

  CG3Emulator emu(std::move(options));
  didi::Error error;
  if (!emu.start(&error)) {
    std::cerr << "cg3-emulator: " << error.localizedDescription << "\n";
    return 1;
  }
  // endl flushes, so a script reading the pipe sees the port line at once.
  std::cout << "listening on 127.0.0.1:" << emu.port() << std::endl;

  bool quit = false;
  bool stdinOpen = true;
  std::string pending;
  while (!quit) {
    // An fd of -1 makes poll skip the stdin entry once stdin has ended.
    pollfd fds[2] = {{signalFd, POLLIN, 0}, {stdinOpen ? 0 : -1, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      // A poll interrupted by a signal is retried; any other poll failure ends the loop and stops
      // the server.
      if (errno == EINTR) continue;
      break;
    }
    // The signal is not read off the descriptor; its arrival alone ends the loop, ahead of any
    // pending stdin.
    if (fds[0].revents & POLLIN) break;
    if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
      char chunk[4096];
      // Raw chunks rather than getline, since poll reported only that some bytes are ready; a
      // command may be split across reads and is kept in pending until its newline arrives.
      const auto n = read(0, chunk, sizeof chunk);
      // Zero is end of file and a negative count a read error; either way stdin is no longer
      // polled.
      if (n <= 0) {
        // Without stdin (e.g. started in the background) the server runs until a signal.
        stdinOpen = false;
        continue;
      }
      pending.append(chunk, static_cast<std::size_t>(n));
      std::string::size_type eol;
      // A quit stops the loop here, so lines after it in the same chunk are not run.
      while (!quit && (eol = pending.find('\n')) != std::string::npos) {
        std::string line = pending.substr(0, eol);
        pending.erase(0, eol + 1);
        // Strips the carriage return of CRLF line endings.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const auto reply = runCommand(emu, line, quit);
        if (!line.empty()) std::cout << reply << std::endl;
      }
    }
  }
  // Stops the server on the main thread, after the loop, whichever way the loop ended.
  emu.stop();
  if (signalFd >= 0) close(signalFd);
  return 0;
}
