/*
 * Reads one JSON command per line and writes one JSON reply per line for a DidiHost. handleLine
 * parses the line and hands the object to handleCommand. It turns any exception into an
 * {"ok":false,"error":...} reply and echoes the command's "id" when one is given. handleCommand
 * dispatches on "cmd" and either calls the plug-in directly or goes through the host's wrappers
 * for settings, attribute rows, playback and status. The member helpers throw CommandError, whose
 * text becomes the reply's error unchanged, while other exceptions are labelled internal;
 * eventListener writes notifications through the same LineWriter, so they may fall between
 * replies.
 */
#include "JsonLinesSession.h"

#include <exception>
#include <optional>
#include <stdexcept>
#include <utility>

#include <boost/json/array.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

namespace json = boost::json;

namespace {

// A failed command: the reply's error text.
struct CommandError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Looks the key up without throwing; an absent key becomes a CommandError whose text names the key
// in quotes.
const json::value& member(const json::object& command, const char* key) {
  const auto* value = command.if_contains(key);
  if (value == nullptr) throw CommandError(std::string("missing \"") + key + "\"");
  return *value;
}

// Only a JSON string is accepted: a number or null with this key throws rather than being
// converted.
std::string stringMember(const json::object& command, const char* key) {
  const auto& value = member(command, key);
  if (!value.is_string()) throw CommandError(std::string("\"") + key + "\" must be a string");
  return std::string(value.get_string());
}

// The parser stores a number as double, int64 or uint64 depending on its text, so all three are
// accepted: 5 and 5.0 both give 5.0.
double numberMember(const json::object& command, const char* key) {
  const auto& value = member(command, key);
  if (value.is_double()) return value.get_double();
  if (value.is_int64()) return static_cast<double>(value.get_int64());
  if (value.is_uint64()) return static_cast<double>(value.get_uint64());
  throw CommandError(std::string("\"") + key + "\" must be a number");
}

// With a fallback, an absent key yields the fallback, but a present key of any non-bool type still
// throws. Passing std::nullopt makes the key required, so absent and non-bool fail with the same
// message.
bool boolMember(const json::object& command, const char* key, std::optional<bool> fallback) {
  const auto* value = command.if_contains(key);
  if (value == nullptr && fallback) return *fallback;
  if (value == nullptr || !value->is_bool()) {
    throw CommandError(std::string("\"") + key + "\" must be true or false");
  }
  return value->get_bool();
}

// The base of every successful reply; commands add their data under their own name.
json::object ok() {
  return json::object{{"ok", true}};
}

// Every command, with its members and what it does: {"cmd":"help"} answers with this list, and
// docs/operators.md describes the same.
constexpr std::pair<const char*, const char*> kCommands[] = {
    {"help", "this list"},
    {"settings", "value: a settings dictionary; applied (the plug-in connects) and saved"},
    {"defaultSettings", "the plug-in's settings, passwords hidden"},
    {"start", "defaults (optional, false): start communication, resetting values after"},
    {"stop", "stop communication and the coming-next countdown"},
    {"attributes", "the attribute table with current values"},
    {"set", "name, value: write an attribute (waits for the CG server when it sends)"},
    {"get", "name: one attribute"},
    {"playback", "length [position] | position remaining | status null: the playing clip"},
    {"setDefaultState", "project (or null), state: a project's default state"},
    {"setCurrentValuesToDefaults", "set current values to defaults"},
    {"status", "connection status, server version, and the backup's"},
    {"syncBackup", "send the backup CG server what differs from the main one"},
    {"version", "the plug-in's name and version"},
    {"quit", "end the session"},
};

}  // namespace

// The writer is held by reference, so it must outlive the session.
JsonLinesSession::JsonLinesSession(std::shared_ptr<DidiHost> host, LineWriter& out)
    : host_(std::move(host)), out_(out) {}

// Each callback captures `out` by reference, so the writer must outlive every use of the listener.
// Events are serialised on whatever thread reports them, and LineWriter's mutex keeps each one on
// a whole line.
DidiHost::Listener JsonLinesSession::eventListener(LineWriter& out) {
  DidiHost::Listener listener;
  listener.log = [&out](const std::string& line, std::int32_t level, bool notify) {
    out.writeLine(json::serialize(
        json::object{{"event", "log"}, {"level", level}, {"notify", notify}, {"text", line}}));
  };
  listener.attributesChanged = [&out](const std::string& pluginName) {
    out.writeLine(
        json::serialize(json::object{{"event", "attributesChanged"}, {"plugin", pluginName}}));
  };
  listener.attributeChanged = [&out](const std::string& name, const std::string& value,
                                     const std::string& pluginName) {
    out.writeLine(json::serialize(json::object{
        {"event", "attributeChanged"}, {"name", name}, {"value", value}, {"plugin", pluginName}}));
  };
  return listener;
}

// Whitespace-only lines (spaces, tabs, CR) get no reply and keep the session going. Any other line
// gets exactly one reply line, even when parsing fails. When the line cannot be parsed or is not
// an object, no id can be recovered, so the reply carries none.
bool JsonLinesSession::handleLine(const std::string& line) {
  if (line.find_first_not_of(" \t\r") == std::string::npos) return true;  // blank: ignored
  bool quit = false;
  json::object reply;
  std::optional<json::value> id;
  try {
    boost::system::error_code ec;
    // The error_code overload reports malformed text without throwing, so it becomes a
    // CommandError carrying the parser's message.
    json::value parsed = json::parse(line, ec);
    if (ec) throw CommandError("malformed JSON: " + ec.message());
    if (!parsed.is_object()) throw CommandError("a command must be a JSON object");
    const auto& command = parsed.get_object();
    // The id is taken before the command runs, so a failing command still gets it back; any JSON
    // value is echoed as given, not only strings or numbers.
    if (const auto* given = command.if_contains("id")) id = *given;
    reply = handleCommand(command, &quit);
  } catch (const CommandError& e) {
    reply = json::object{{"ok", false}, {"error", e.what()}};
  } catch (const std::exception& e) {
    // Exceptions from the host or the plug-in land here and are labelled internal; catch (...)
    // covers throws of non-standard types too.
    reply = json::object{{"ok", false}, {"error", std::string("internal error: ") + e.what()}};
  } catch (...) {
    reply = json::object{{"ok", false}, {"error", "internal error"}};
  }
  // Set after the try, so success and error replies alike carry the id.
  if (id) reply["id"] = *id;
  out_.writeLine(json::serialize(reply));
  // Only the quit command sets quit, and it still gets its {"ok":true} reply before the session
  // ends.
  return !quit;
}

// quit and help work without a plug-in. Every other name first needs host_->plugin() to return
// one, so on a host with no plug-in even an unknown command reports "no plug-in loaded" rather
// than "unknown command". A command without a string "cmd" fails before any of this.
json::object JsonLinesSession::handleCommand(const json::object& command, bool* quit) {
  const std::string cmd = stringMember(command, "cmd");
  if (cmd == "quit") {
    *quit = true;
    return ok();
  }
  if (cmd == "help") {
    json::array commands;
    for (const auto& [name, does] : kCommands) {
      commands.push_back(json::object{{"cmd", name}, {"does", does}});
    }
    auto reply = ok();
    reply["commands"] = std::move(commands);
    return reply;
  }
  auto plugin = host_->plugin();
  if (!plugin) throw CommandError("no plug-in loaded");

  if (cmd == "settings") {
    host_->applySettings(member(command, "value"));
    return ok();
  }
  if (cmd == "defaultSettings") {
    auto reply = ok();
    // Passwords hidden: a client's log of this session must not hold them.
    reply["defaultSettings"] = host_->settingsForDisplay();
    return reply;
  }
  if (cmd == "start") {
    // "defaults" is optional and false when absent, but a present non-bool value is rejected.
    plugin->startAndSetCurrentValuesToDefaults(boolMember(command, "defaults", false));
    return ok();
  }
  if (cmd == "stop") {
    plugin->stop();
    return ok();
  }
  if (cmd == "attributes") {
    auto reply = ok();
    reply["attributes"] = host_->attributeRows();
    return reply;
  }
  if (cmd == "set") {
    const std::string name = stringMember(command, "name");
    const std::string value = stringMember(command, "value");
    // setValue takes the value before the name, the reverse of the order in which the command's
    // members are read.
    plugin->setValue(value, name);  // waits for the CG server when it sends a command
    return ok();
  }
  if (cmd == "get") {
    const std::string name = stringMember(command, "name");
    auto reply = ok();
    reply["attribute"] = host_->attributeRow(name);
    return reply;
  }
  // The branches are tried in order. An explicit "status": null clears the clock, while a non-null
  // status is ignored. Otherwise "length" starts a clip, with an optional seek to "position".
  // Otherwise both "position" and "remaining" are required and set fixed numbers. For example,
  // {"length":60,"position":10} plays a 60 s clip from 10 s, and {} fails with a missing-member
  // error.
  if (cmd == "playback") {
    if (const auto* status = command.if_contains("status"); status && status->is_null()) {
      host_->playback().clear();
    } else if (command.contains("length")) {
      host_->playback().play(numberMember(command, "length"));
      // The seek must follow play, since play resets the position to 0; the clock clamps it into
      // [0, length].
      if (command.contains("position")) host_->playback().seek(numberMember(command, "position"));
    } else {
      host_->playback().setFixed(numberMember(command, "position"),
                                 numberMember(command, "remaining"));
    }
    return ok();
  }
  // "project" may be absent or null, both meaning none, or a string. "state" is required and must
  // be a bool. A false return from the host puts the host's own error text into the reply.
  if (cmd == "setDefaultState") {
    std::optional<std::string> project;
    if (const auto* given = command.if_contains("project"); given && !given->is_null()) {
      if (!given->is_string()) throw CommandError("\"project\" must be a string or null");
      project = std::string(given->get_string());
    }
    const bool state = boolMember(command, "state", std::nullopt);
    std::string error;
    if (!host_->setDefaultState(state, project, &error)) throw CommandError(error);
    return ok();
  }
  if (cmd == "setCurrentValuesToDefaults") {
    plugin->setCurrentValuesToDefaults();
    return ok();
  }
  if (cmd == "status") {
    // An empty result means the plug-in gives no status; that is reported as a failure rather than
    // as an empty object.
    auto status = host_->statusObject();
    if (!status) throw CommandError("the plug-in offers no status");
    auto reply = ok();
    reply["status"] = std::move(*status);
    return reply;
  }
  if (cmd == "syncBackup") {
    // An empty result means no backup server is set; otherwise the value goes under "sent" as an
    // unsigned integer.
    const auto sent = host_->bringBackupIntoStep();
    if (!sent) throw CommandError("no backup CG server is set");
    auto reply = ok();
    reply["sent"] = static_cast<std::uint64_t>(*sent);
    return reply;
  }
  if (cmd == "version") {
    auto reply = ok();
    json::object version{{"pluginName", plugin->pluginName()}};
    // The version string is optional, so the member is left out, not set to null, when the plug-in
    // gives none.
    if (auto v = plugin->pluginVersionString()) version["pluginVersionString"] = *v;
    reply["version"] = std::move(version);
    return reply;
  }
  // Reached for any cmd string that no branch matched, including names differing only in case.
  throw CommandError("unknown command \"" + cmd + "\"");
}
