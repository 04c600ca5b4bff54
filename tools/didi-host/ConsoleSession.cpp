/*
 * Runs a line-based console over a DidiHost. handleLine() splits a line into words, and run()
 * dispatches on the first word to the plug-in, the host's settings and its playback. Every reply
 * goes out through the LineWriter. listener() returns callbacks that the host calls for log lines
 * and attribute changes, and they print to the same writer. set() and the log callback share
 * writer_ and writeFailed_: while set() is inside the plug-in's setValue, a "Failed to" log line
 * on that same thread marks the write as failed. stopped_ records a stop until start or a settings
 * change clears it.
 */
#include "ConsoleSession.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>
#include <boost/json/serialize.hpp>

#include "platform/NumberParsing.h"

namespace json = boost::json;

namespace {

// Printed as it stands by help and ?. run() alone decides which commands and argument counts are
// accepted.
const char* kHelp =
    R"(Commands (quote names and values that hold blanks: set "CG3Text Show Title" "Hello there"):
  help                         this text
  status                       connection status (the backup's too), server version, playback
  ls                           the attribute table with current values
  get NAME                     one attribute
  set NAME VALUE               write an attribute (On/Off for projects, a text, a coming-next command)
  connect HOST [PORT [PASSWORD]]   new CG server settings (applied and saved at once)
  settings                     show the settings (passwords hidden); settings KEY VALUE ... changes
                               them, keys host, port, password, backup-host, backup-port,
                               backup-password (backup-host "" removes the backup), restore
                               on|off (put back what was sent after a server restarts)
  start [defaults]             start communication (defaults: reset values after connecting)
  stop                         stop communication and the coming-next countdown
  default PROJECT on|off       the project's default state
  refresh                      rebuild the attribute table from the server's state
  reset                        set current values to defaults
  sync-backup                  send the backup CG server what differs from the main one
  emulator main|backup stop|start|restart   (--demo) stop an emulator, start it again as it
                               was, or restart it as a crashed server comes back (show as stored)
  play LENGTH                  a clip of LENGTH seconds starts playing (the playback status)
  pause | resume | seek POS    control that clip; eject: nothing playing
  quit                         leave (also end of input)
Coming next: set CG3ComingNext "#-30#10#Project Field Text#" (start, duration in seconds, fields).)";

// Joins words from index from onward with single blanks, so from at or past the end gives an empty
// string. For example {"get", "CG3Text", "Show"} from 1 gives "CG3Text Show".
std::string joinWords(const std::vector<std::string>& words, std::size_t from) {
  std::string text;
  for (std::size_t i = from; i < words.size(); ++i) {
    if (i > from) text += ' ';
    text += words[i];
  }
  return text;
}

// A missing key and a value that is not a string both give an empty string.
std::string stringOf(const json::object& row, const char* key) {
  const auto* v = row.if_contains(key);
  return v && v->is_string() ? std::string(v->get_string()) : std::string();
}

}  // namespace

ConsoleSession::ConsoleSession(LineWriter& out, bool printTableOnChange)
    : out_(out), printTableOnChange_(printTableOnChange) {}

DidiHost::Listener ConsoleSession::listener() {
  DidiHost::Listener listener;
  listener.log = [this](const std::string& line, std::int32_t level, bool notify) {
    // Only lines logged on the thread that is inside set()'s setValue count. At other times
    // writer_ holds a default id, which equals no running thread's id, so lines from other threads
    // never set the flag.
    if (std::this_thread::get_id() == writer_.load() && line.find("Failed to") != std::string::npos)
      writeFailed_ = true;
    // For example, level 2 with notify gives "[log 2 !] text".
    out_.writeLine(fmt::format("[log {}{}] {}", level, notify ? " !" : "", line));
  };
  // On the main thread, while the rebuilding thread waits: reading the plug-in is fine here.
  listener.attributesChanged = [this](const std::string& pluginName) {
    if (printTableOnChange_) {
      out_.writeLine(fmt::format("-- attributes of {} changed:", pluginName));
      printTable();
    } else {
      const auto host = this->host();
      const auto plugin = host ? host->plugin() : nullptr;
      // A missing host or plug-in gives a count of 0 instead of failing.
      const auto count = plugin ? plugin->attributeNames().size() : 0;
      out_.writeLine(fmt::format("-- attributes of {} changed ({} attributes; ls shows them)",
                                 pluginName, count));
    }
  };
  listener.attributeChanged = [this](const std::string& name, const std::string& value,
                                     const std::string&) {
    out_.writeLine(fmt::format("-- {} = \"{}\"", name, value));
  };
  return listener;
}

// Splits on blanks, tabs, CR and LF. Single or double quotes group words. A backslash takes the
// next character as it is, outside quotes and inside double quotes. Example: set "A B" 'x\y' gives
// set, A B and x\y. An empty pair of quotes still gives an empty word, because inWord is set at
// the opening quote. An unclosed quote runs to the end of the line.
std::vector<std::string> ConsoleSession::tokenize(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;
  char quote = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quote) {
      if (c == quote) {
        quote = 0;
      } else if (c == '\\' && quote == '"' && i + 1 < line.size()) {
        word += line[++i];
      } else {
        word += c;
      }
    } else if (c == '"' || c == '\'') {
      quote = c;
      inWord = true;
    } else if (c == '\\' && i + 1 < line.size()) {
      word += line[++i];
      inWord = true;
    } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      if (inWord) words.push_back(std::move(word));
      // The moved-from word is cleared so the next word starts empty.
      word.clear();
      inWord = false;
    } else {
      word += c;
      inWord = true;
    }
  }
  // The last word has no blank after it, so it is pushed here.
  if (inWord) words.push_back(std::move(word));
  return words;
}

// Any exception from a command, such as a Boost.JSON accessor meeting the wrong type, becomes one
// "error" line and the session goes on. Only quit or exit make this return false.
bool ConsoleSession::handleLine(const std::string& line) {
  bool quit = false;
  try {
    const auto words = tokenize(line);
    if (!words.empty()) run(words, &quit);
  } catch (const std::exception& e) {
    out_.writeLine(std::string("error: ") + e.what());
  } catch (...) {
    out_.writeLine("error");
  }
  return !quit;
}

void ConsoleSession::printHelp() {
  out_.writeLine(kHelp);
}

void ConsoleSession::run(const std::vector<std::string>& words, bool* quit) {
  const std::string& cmd = words[0];
  if (cmd == "quit" || cmd == "exit") {
    *quit = true;
    return;
  }
  // help and quit work without a plug-in. Every command below needs one.
  if (cmd == "help" || cmd == "?") return printHelp();
  const auto host = this->host();
  auto plugin = host ? host->plugin() : nullptr;
  if (!plugin) {
    out_.writeLine("no plug-in loaded");
    return;
  }
  if (cmd == "ls") return printTable();
  if (cmd == "status") return printStatus();
  if (cmd == "sync-backup") {
    // An empty optional means that no backup is configured. Zero means that nothing was sent.
    const auto sent = host->bringBackupIntoStep();
    if (!sent) return out_.writeLine("no backup CG server is set");
    return out_.writeLine(*sent > 0 ? fmt::format("sent the backup {} commands", *sent)
                                    : std::string("nothing sent: the pair is in step, or the "
                                                  "main and the backup are not both connected"));
  }
  // Handled only with an emulator control installed and exactly two arguments. Otherwise the
  // command ends at "unknown command".
  if (cmd == "emulator" && words.size() == 3 && emulatorControl_) {
    return out_.writeLine(emulatorControl_(words[1], words[2]));
  }
  if (cmd == "get" && words.size() >= 2) {
    // The name may be several unquoted words, which are joined with single blanks.
    out_.writeLine(json::serialize(host->attributeRow(joinWords(words, 1))));
    return;
  }
  if (cmd == "set" && words.size() >= 2) return set(words);
  // Arguments are positional: host, then an optional port and password. More than three arguments
  // reaches the unknown-command line.
  if (cmd == "connect" && words.size() >= 2 && words.size() <= 4) {
    SettingsEdit edit;
    edit.host = words[1];
    if (words.size() > 2) edit.port = words[2];
    if (words.size() > 3) edit.password = words[3];
    return changeSettings(edit);
  }
  if (cmd == "settings") {
    if (words.size() == 1) return printSettings();
    // words includes "settings" itself, so an even size means a key without a value. For example,
    // settings host a port has 4 words and is refused.
    if (words.size() % 2 == 0) return out_.writeLine("settings: give each key a value");
    SettingsEdit edit;
    // Walks key/value pairs. An unknown key, or a restore value other than on or off, rejects the
    // whole command before anything is applied. A repeated key keeps its last value.
    for (std::size_t i = 1; i + 1 < words.size(); i += 2) {
      const std::string& key = words[i];
      const std::string& value = words[i + 1];
      if (key == "host") {
        edit.host = value;
      } else if (key == "port") {
        edit.port = value;
      } else if (key == "password") {
        edit.password = value;
      } else if (key == "backup-host") {
        edit.backupHost = value;
      } else if (key == "backup-port") {
        edit.backupPort = value;
      } else if (key == "backup-password") {
        edit.backupPassword = value;
      } else if (key == "restore" && (value == "on" || value == "off")) {
        edit.restore = value == "on";
      } else {
        return out_.writeLine(
            "settings: keys are host, port, password, backup-host, backup-port, "
            "backup-password and restore (on or off)");
      }
    }
    return changeSettings(edit);
  }
  if (cmd == "start") {
    const bool defaults = words.size() > 1 && words[1] == "defaults";
    // Cleared before the plug-in starts, so status stops reporting the stop.
    stopped_ = false;
    plugin->startAndSetCurrentValuesToDefaults(defaults);
    return out_.writeLine(defaults ? "starting (values reset after connecting)" : "starting");
  }
  if (cmd == "stop") {
    plugin->stop();
    stopped_ = true;
    return out_.writeLine("stopped: communication with the CG servers ends; start resumes it");
  }
  if (cmd == "refresh") {
    // When printTableOnChange_ is set, the attributesChanged callback prints the table after the
    // rebuild, so it is printed here only otherwise.
    plugin->defaultSettingsHaveChanged();  // one rebuild: the table re-reads the server's state
    if (!printTableOnChange_) printTable();
    return;
  }
  if (cmd == "reset") {
    plugin->setCurrentValuesToDefaults();
    return out_.writeLine("values set to defaults");
  }
  if (cmd == "default" && words.size() == 3) {
    std::string error;
    // Anything but "on" or "On" means off, so "ON" or "yes" also turn the project's default off.
    const bool on = words[2] == "on" || words[2] == "On";
    if (!host->setDefaultState(on, words[1], &error)) return out_.writeLine(error);
    return out_.writeLine(fmt::format("default state of {}: {}", words[1], on ? "On" : "Off"));
  }
  if (cmd == "play" && words.size() == 2) {
    // Every playback command ends by printing the playback's describe() text, so the console shows
    // the resulting state.
    host->playback().play(didi::parseLeadingDouble(words[1]));
    return out_.writeLine(host->playback().describe());
  }
  if (cmd == "pause") {
    host->playback().pause();
    return out_.writeLine(host->playback().describe());
  }
  if (cmd == "resume") {
    host->playback().resume();
    return out_.writeLine(host->playback().describe());
  }
  if (cmd == "seek" && words.size() == 2) {
    host->playback().seek(didi::parseLeadingDouble(words[1]));
    return out_.writeLine(host->playback().describe());
  }
  if (cmd == "eject") {
    host->playback().clear();
    return out_.writeLine(host->playback().describe());
  }
  out_.writeLine("unknown command or missing arguments; help lists the commands");
}

void ConsoleSession::set(const std::vector<std::string>& words) {
  auto plugin = host()->plugin();
  // Only "set NAME" was given.
  if (words.size() == 2) {
    // A value left out is more often a slip than a wish to blank a text: ask for it.
    return out_.writeLine(fmt::format("set {}: give a value (set \"{}\" \"\" writes an empty text)",
                                      words[1], words[1]));
  }
  std::string name;
  std::string value;
  if (words.size() == 3) {
    name = words[1];
    value = words[2];
  } else {
    // Unquoted names with blanks: the longest run of words that names an attribute.
    const auto names = plugin->attributeNames();
    std::size_t nameWords = 1;
    // Tries the longest run of words first. With set A B C D and an attribute "A B", n goes 4, 3,
    // 2 and stops at 2, so the name is "A B" and the value "C D". If nothing matches, nameWords
    // stays 1: the first word is the name and the rest is the value. A match on all the words
    // leaves an empty value.
    for (std::size_t n = words.size() - 1; n >= 1; --n) {
      std::string candidate;
      for (std::size_t i = 1; i <= n; ++i) candidate += (i > 1 ? " " : "") + words[i];
      if (std::find(names.begin(), names.end(), candidate) != names.end()) {
        nameWords = n;
        break;
      }
    }
    for (std::size_t i = 1; i <= nameWords; ++i) name += (i > 1 ? " " : "") + words[i];
    value = joinWords(words, nameWords + 1);
  }
  out_.writeLine(fmt::format("setting {} to \"{}\"", name, value));
  // Cleared before each write, so an earlier failure does not carry over into this one.
  writeFailed_ = false;
  // Marks this thread as the writer so the log callback counts only its failure lines. It is reset
  // right after the write, so later lines are not counted.
  writer_ = std::this_thread::get_id();
  plugin->setValue(value, name);
  writer_ = std::thread::id{};
  // The plug-in writes the failure line of the server that feeds the table before the write
  // returns; a backup's comes later, on its own queue, and says that it is the backup's.
  out_.writeLine(writeFailed_.load() ? "not done: the line above says why" : "done");
  // A project's new state comes back from the server on its update socket and arrives as an
  // attribute change ("-- CG3Project ... = ...").
}

void ConsoleSession::printTable() {
  const auto rows = host()->attributeRows();
  // Starts at 4 so the column is never narrower than the "NAME" heading.
  std::size_t nameWidth = 4;
  for (const auto& row : rows)
    nameWidth = std::max(nameWidth, stringOf(row.as_object(), "name").size());
  // The nested {:<{}} takes nameWidth as the field width. The other columns have fixed widths, and
  // longer values push the later columns to the right.
  std::string text = fmt::format("{:<{}}  {:<14}  {:<20}  {:<8}  {}", "NAME", nameWidth, "TYPE",
                                 "CURRENT", "DEFAULT", "POSSIBLE");
  for (const auto& value : rows) {
    const auto& row = value.as_object();
    std::string possible;
    if (const auto* values = row.if_contains("possibleValues"); values && values->is_array()) {
      for (const auto& v : values->get_array()) {
        // Possible values are joined with a slash, for example On/Off.
        if (!possible.empty()) possible += "/";
        possible += std::string(v.get_string());
      }
    }
    text += fmt::format("\n{:<{}}  {:<14}  {:<20}  {:<8}  {}", stringOf(row, "name"), nameWidth,
                        stringOf(row, "type"), "\"" + stringOf(row, "current") + "\"",
                        stringOf(row, "default"), possible);
  }
  text += fmt::format("\n({} attributes)", rows.size());
  out_.writeLine(text);
}

void ConsoleSession::printStatus() {
  auto plugin = host()->plugin();
  std::string text = fmt::format("{} {}", plugin->pluginName(),
                                 plugin->pluginVersionString().value_or("(no version)"));
  const auto settings = plugin->defaultSettings();
  if (auto status = host()->statusObject()) {
    const bool connected = status->at("isConnected").as_bool();
    text += "\nconnection: " + stringOf(*status, "connectionStatusString");
    // A version is the live connection's: none while not connected (the last one's may be
    // another server's).
    if (connected && !stringOf(*status, "serverVersion").empty()) {
      text += "  server version: " + stringOf(*status, "serverVersion");
    }
    if (stopped_) text += "\ncommunication stopped (stop); start resumes it";
    // The backup lines appear only when the status holds a backup object.
    if (const auto* backup = status->if_contains("backup"); backup && backup->is_object()) {
      const auto& pair = backup->as_object();
      text += fmt::format("\nbackup: {} ({}:{}){}", stringOf(pair, "connectionStatusString"),
                          stringOf(settings, "cgBackupServerIPAddress"),
                          json::serialize(settings.at("cgBackupServerPort")),
                          pair.at("attributesFollowBackup").as_bool()
                              ? "  (the attributes follow the backup)"
                              : "");
      const auto& differences = pair.at("differences").as_array();
      const bool bothConnected =
          pair.at("isConnected").as_bool() && status->at("isConnected").as_bool();
      // Differences are listed only while both the main server and the backup are connected.
      // Otherwise the loop below runs over an empty array.
      text += !bothConnected        ? std::string("\nthe pair is compared once both are connected")
              : differences.empty() ? std::string("\nbackup in step")
                                    : fmt::format("\nbackup out of step ({}):", differences.size());
      for (const auto& difference : bothConnected ? differences : json::array{}) {
        text += "\n  " + std::string(difference.as_string());
      }
    }
  }
  // The main server's address comes from the settings and is printed whether or not it is
  // connected.
  text += fmt::format("\nserver: {}:{}", stringOf(settings, "cgServerIPAddress"),
                      json::serialize(settings.at("cgServerPort")));
  text += "\nplayback: " + host()->playback().describe();
  out_.writeLine(text);
}

void ConsoleSession::printSettings() {
  std::string text = json::serialize(host()->settingsForDisplay());
  // When there is no settings path, settings changes in this session are not written to a file.
  if (auto path = host()->settingsPath())
    text += "\nsaved in " + *path;
  else
    text += "\n(not saved to a file in this session)";
  out_.writeLine(text);
}

void ConsoleSession::changeSettings(const SettingsEdit& edit) {
  // Starts from the plug-in's current settings, so keys the edit leaves out keep their values.
  auto settings = host()->plugin()->defaultSettings();
  // A port is a number from 1 to 65535; anything else changes nothing (the settings page
  // refuses it too).
  const auto port = [&](const std::optional<std::string>& given, const char* key) {
    if (!given) return true;
    char* end = nullptr;
    // The end pointer must reach the terminator, so "80x", "" and "0" are refused and "65535" is
    // accepted. The value is stored as a JSON integer.
    const long long value = std::strtoll(given->c_str(), &end, 10);
    if (end == given->c_str() || *end != '\0' || value < 1 || value > 65535) {
      out_.writeLine(
          fmt::format("{} must be a number from 1 to 65535; nothing changed",
                      std::string(key) == "cgServerPort" ? "the port" : "the backup port"));
      return false;
    }
    settings[key] = value;
    return true;
  };
  // Both ports are checked before anything is written, so a bad port leaves every setting as it
  // was. A bad main port also skips the backup-port check and its message.
  if (!port(edit.port, "cgServerPort") || !port(edit.backupPort, "cgBackupServerPort")) return;
  if (edit.host) settings["cgServerIPAddress"] = *edit.host;
  if (edit.password) settings["cgServerPassword"] = *edit.password;
  if (edit.backupHost) settings["cgBackupServerIPAddress"] = *edit.backupHost;
  if (edit.backupPassword) settings["cgBackupServerPassword"] = *edit.backupPassword;
  if (edit.restore) settings["cgRestoreAfterRestart"] = *edit.restore;
  // Checked against the merged settings. settings backup-port 5000 with no stored backup address
  // is refused, but settings backup-host h backup-port 5000 goes through.
  if ((edit.backupPort || edit.backupPassword) &&
      stringOf(settings, "cgBackupServerIPAddress").empty()) {
    return out_.writeLine("a backup needs its address first: settings backup-host HOST ...");
  }
  // Applying settings starts communication again, so an earlier stop no longer holds.
  stopped_ = false;
  host()->applySettings(settings);
  // The message is built from what the plug-in kept after applying, not from the edit, so it shows
  // the settings in force.
  const auto applied = host()->plugin()->defaultSettings();
  std::string text = fmt::format("connecting to {}:{}", stringOf(applied, "cgServerIPAddress"),
                                 json::serialize(applied.at("cgServerPort")));
  // When the plug-in keeps no backup address, for example after backup-host "", an edit of
  // backup-host reports that there is no backup.
  if (applied.contains("cgBackupServerIPAddress")) {
    text +=
        fmt::format(" and the backup CG server {}:{}", stringOf(applied, "cgBackupServerIPAddress"),
                    json::serialize(applied.at("cgBackupServerPort")));
  } else if (edit.backupHost) {
    text += " (no backup CG server)";
  }
  out_.writeLine(text);
}
