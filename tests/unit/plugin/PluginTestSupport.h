#pragma once
// A plug-in under test without a server: its controller makes fake sockets and sends its
// requests to a FakeHttpClient, its countdown runs on a manual clock with ticks inline, and its
// host is a FakeDidiHost. Projects are put straight into the controller's list.
//
// Until connect() opens the fake update socket, every CG server command fails before any
// request, and the controller logs that failure ("Failed to start project 'X'", ...). Once
// connected, the commands reach the fake HTTP client, whose requests a test reads directly.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "model/CGProject.h"
#include "platform/TimerScheduler.h"
#include "plugin/VerantoCG3DidiPlugin.h"
#include "support/Eventually.h"
#include "support/FakeDidiHost.h"
#include "support/FakeHttpClient.h"
#include "support/FakeWebSocket.h"

namespace plugintest {

inline boost::json::object item(const std::string& name, const std::string& text,
                                const std::string& type = "textField", bool published = true) {
  return boost::json::object{{"uniqueID", "id-" + name}, {"displayName", name}, {"type", type},
                             {"published", published},   {"defaultValue", ""},  {"text", text}};
}

inline std::shared_ptr<CGProject> project(const std::string& name, const std::string& status,
                                          bool published = true, boost::json::array items = {}) {
  auto p = CGProject::createWithJSONDictionary(boost::json::object{{"uniqueID", "uid-" + name},
                                                                   {"displayName", name},
                                                                   {"status", status},
                                                                   {"published", published}});
  p->setItemsDictionaries(items);
  return p;
}

struct PluginUnderTest {
  FakeWebSocketFactory sockets;
  std::shared_ptr<FakeHttpClient> http = std::make_shared<FakeHttpClient>();
  didi::ManualTimerScheduler clock;
  std::shared_ptr<FakeDidiHost> host;
  std::shared_ptr<VerantoCG3DidiPlugin> plugin;

  explicit PluginUnderTest(bool offersPlaybackStatus = true)
      : host(std::make_shared<FakeDidiHost>(offersPlaybackStatus)),
        plugin(VerantoCG3DidiPlugin::create(
            std::nullopt,
            {.webSockets = sockets.factory(),
             .http = http,
             .countdownClock = ComingNextClock{&clock, [](std::function<void()> f) { f(); }}})) {
    plugin->setDelegate(host);
  }

  // Connects to the fake server, which serves `projects` (records with their "items"): the
  // settings applied, the update socket opened, and its opening's work done (the project list
  // reloaded from those records). Commands then reach `http`. False when that did not happen
  // within the bound.
  bool connect(boost::json::array projects = {}) {
    http->serveProjects(std::move(projects));
    plugin->setDefaultSettings(boost::json::object{
        {"cgServerIPAddress", "cg.test"}, {"cgServerPort", 2001}, {"cgServerPassword", "5807"}});
    std::shared_ptr<FakeWebSocket> general;
    if (!eventually([&] {
          general = sockets.latest("update");
          return general && general->connectCalls() == 1;
        })) {
      return false;
    }
    general->open();
    return eventually(
        [&] { return controller().isConnected() && controller().isProjectListReloaded(); });
  }

  // A project record as the server serves it (see project() for the fields).
  static boost::json::object record(const std::string& name, const std::string& status,
                                    boost::json::array items = {}) {
    return boost::json::object{{"uniqueID", "uid-" + name},
                               {"displayName", name},
                               {"status", status},
                               {"published", true},
                               {"items", std::move(items)}};
  }
  ~PluginUnderTest() { plugin.reset(); }  // before the clock its timer uses

  RESTCGController& controller() { return *plugin->cgController(); }

  // Appends the projects to the controller's list (one insertion, one change report).
  void insert(const std::vector<std::shared_ptr<CGProject>>& projects) {
    std::vector<std::size_t> indexes;
    const auto base = controller().projects().size();
    for (std::size_t i = 0; i < projects.size(); ++i) indexes.push_back(base + i);
    controller().insertProjectsAtIndexes(projects, indexes);
  }
};

}  // namespace plugintest
