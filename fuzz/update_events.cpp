// Update events as the server sends them on its WebSocket channels, through the update-event
// decoder and through the controller (with the plug-in as its delegate, so that list changes
// rebuild the attribute table): on the general channel and on three projects' channels. The
// sockets are fakes that deliver on the fuzzing thread; the controller's host name is emptied
// once its general socket is installed, so every request it makes fails at once, offline.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/json/parse.hpp>

#include "client/RESTCGController.h"
#include "client/UpdateEventDecoder.h"
#include "fuzz/support/FuzzSupport.h"
#include "model/CGProject.h"
#include "plugin/VerantoCG3DidiPlugin.h"
#include "support/FakeWebSocket.h"

namespace {

const char* const kProjectIDs[] = {"p1", "p2", "p3"};

boost::json::object projectRecord(const std::string& id) {
  return boost::json::parse(R"({"uniqueID":")" + id + R"(","displayName":"Show )" + id +
                            R"(","status":"Stopped","published":true})")
      .as_object();
}

const boost::json::array& itemRecords() {
  static const auto items = boost::json::parse(R"([
    {"uniqueID":"i1","displayName":"Title","type":"textField","published":true,"text":"t"},
    {"uniqueID":"i2","displayName":"Logo","type":"image","published":true}])")
                                .as_array();
  return items;
}

// Makes fake sockets and keeps only the latest one per path (a long run replaces project
// sockets millions of times).
class LatestSockets {
 public:
  OrbelClientWebSocket::Factory factory() {
    return [this](const std::string& host, std::int32_t port, const std::string& path,
                  const std::string& protocol) {
      auto socket = std::make_shared<FakeWebSocket>(host, port, path, protocol);
      std::lock_guard lock(mutex_);
      latest_[path] = socket;
      return socket;
    };
  }
  std::shared_ptr<FakeWebSocket> latest(const std::string& path) {
    std::lock_guard lock(mutex_);
    const auto it = latest_.find(path);
    return it == latest_.end() ? nullptr : it->second;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<FakeWebSocket>> latest_;
};

struct Setup {
  LatestSockets sockets;
  std::shared_ptr<VerantoCG3DidiPlugin> plugin;
  std::shared_ptr<RESTCGController> controller;
  std::shared_ptr<FakeWebSocket> general;

  Setup() {
    fuzz::quietConsole();
    plugin = VerantoCG3DidiPlugin::create(std::nullopt, {.webSockets = sockets.factory()});
    controller = plugin->cgController();
    controller->setHostName("fuzz-host");
    controller->setPortNumber(2001);
    controller->connect();
    for (int i = 0; i < 5000 && !controller->webSocket(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    controller->setHostName("");
    general = sockets.latest("update");
    if (!general) __builtin_trap();
    general->open();
    restoreProjects();
  }

  // Puts back every fixture project that an event removed.
  void restoreProjects() {
    for (const char* id : kProjectIDs) {
      if (!controller->projectsWithUniqueIDs({id}).empty()) continue;
      auto project = CGProject::createWithJSONDictionary(projectRecord(id));
      project->setItemsDictionaries(itemRecords());
      controller->addProject(project);
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Setup* setup = new Setup;  // lives for the process: sockets and threads stay valid
  if (size == 0) return 0;
  const auto value = fuzz::anyJSON(fuzz::text(data + 1, size - 1));
  if (!value || !value->is_object()) return 0;
  const auto& event = value->get_object();
  (void)UpdateEventDecoder::decodeGeneralEvent(event);
  (void)UpdateEventDecoder::decodeProjectEvent(event);
  const unsigned channel = data[0] % 4;
  std::shared_ptr<FakeWebSocket> socket =
      channel == 0
          ? setup->general
          : setup->sockets.latest(std::string("projects/") + kProjectIDs[channel - 1] + "/update");
  if (socket) socket->receive(event);
  (void)setup->plugin->attributeNames();
  (void)setup->controller->availableTextFieldNamesInPublishedProjects();
  setup->restoreProjects();
  return 0;
}
