// Input lines of the reference host's JSON-lines mode, as a script writes them: each input is
// a few lines handed to one session over a plug-in linked into this program (its WebSocket
// clients are fakes, so it dials nothing). A "settings" command is left out: it would point
// the plug-in at whatever server the input names.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include <boost/json/parse.hpp>

#include "DidiHost.h"
#include "JsonLinesSession.h"
#include "LineWriter.h"
#include "client/RESTCGController.h"
#include "fuzz/support/FuzzSupport.h"
#include "plugin/VerantoCG3DidiPlugin.h"
#include "support/FakeWebSocket.h"

namespace {

bool namesTheServer(const std::string& line) {
  const auto value = fuzz::anyJSON(line);
  if (!value || !value->is_object()) return false;
  const auto* cmd = value->get_object().if_contains("cmd");
  return cmd && cmd->is_string() && cmd->get_string() == "settings";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static FakeWebSocketFactory* sockets = (fuzz::quietConsole(), new FakeWebSocketFactory);
  static LineWriter* out = new LineWriter(std::fopen("/dev/null", "w"));
  auto host = DidiHost::create(JsonLinesSession::eventListener(*out), size % 2 == 0);
  auto plugin = VerantoCG3DidiPlugin::create(std::nullopt, {.webSockets = sockets->factory()});
  const std::weak_ptr<RESTCGController> controller = plugin->cgController();
  host->adoptPlugin(std::move(plugin));
  JsonLinesSession session(host, *out);
  const std::string input(fuzz::text(data, size));
  std::size_t begin = 0;
  int lines = 0;
  while (begin <= input.size() && lines++ < 16) {
    std::size_t end = input.find('\n', begin);
    if (end == std::string::npos) end = input.size();
    const std::string line = input.substr(begin, end - begin);
    if (!namesTheServer(line) && !session.handleLine(line)) break;
    begin = end + 1;
  }
  host->unloadPlugin();
  // The work the commands queued (a connect, a password check) still holds the controller;
  // the input is done once it has run, so that the leak check after it sees no task half-way.
  for (int i = 0; i < 10000 && !controller.expired(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (!controller.expired()) __builtin_trap();  // queued work that never ends keeps it forever
  return 0;
}
