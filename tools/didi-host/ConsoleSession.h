#pragma once
// The reference host's interactive console: commands typed by a person (run on the reader
// thread, a host thread), the technical log printed as it arrives with its level, and the
// attribute table on request (or, in the demo, each time the plug-in rebuilds it).
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "DidiHost.h"
#include "LineWriter.h"
#include "platform/Atomic.h"

class ConsoleSession {
 public:
  // printTableOnChange: print the whole attribute table at each rebuild (the demo), instead of
  // a one-line notice.
  ConsoleSession(LineWriter& out, bool printTableOnChange);

  // The delegate's reports as console lines. The session must outlive the host's plug-in.
  DidiHost::Listener listener();
  // Any thread: the host's reports may already be arriving on theirs.
  void attach(std::shared_ptr<DidiHost> host) { host_.store(std::move(host)); }
  // The demo's emulators: "emulator <main|backup> <stop|start>" hands the two words to it and
  // prints what it answers.
  using EmulatorControl =
      std::function<std::string(const std::string& which, const std::string& action)>;
  void setEmulatorControl(EmulatorControl control) { emulatorControl_ = std::move(control); }

  // Handles one typed line. Returns false once the session should end ("quit"). Never throws.
  bool handleLine(const std::string& line);
  void printHelp();

  // Words of a command line: blanks separate them; "..." and '...' keep blanks inside one word;
  // a backslash takes the next character literally (outside single quotes).
  static std::vector<std::string> tokenize(const std::string& line);

 private:
  void run(const std::vector<std::string>& words, bool* quit);
  void printTable();
  void printStatus();
  void printSettings();
  // `settings KEY VALUE ...` and `connect HOST [PORT [PASSWORD]]`: the keys given change, the
  // others stay; a port outside 1..65535 changes nothing.
  struct SettingsEdit {
    std::optional<std::string> host, port, password;
    std::optional<std::string> backupHost, backupPort, backupPassword;
    std::optional<bool> restore;
  };
  void changeSettings(const SettingsEdit& edit);
  void set(const std::vector<std::string>& words);

  LineWriter& out_;
  const bool printTableOnChange_;
  std::shared_ptr<DidiHost> host() const { return host_.load(); }
  didi::Atomic<std::shared_ptr<DidiHost>> host_;
  EmulatorControl emulatorControl_;
  // Communication was stopped with `stop` and not started since: status says so.
  std::atomic<bool> stopped_{false};
  // The thread of the write under way, and whether the plug-in wrote a failure line on it
  // meanwhile (it writes the line of a refused or unreachable command before the write
  // returns).
  std::atomic<std::thread::id> writer_{};
  std::atomic<bool> writeFailed_{false};
};
