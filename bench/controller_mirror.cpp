// Mirror time: how long the CG server client takes from connect() to a complete mirror of a
// server with 500 projects x 10 items (list loaded, every project's items fetched, every
// project update socket open), against a plain sequential libcurl client fetching the same
// 1 + 500 documents in the same run. Prints figures; never fails.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include <curl/curl.h>

#include <boost/json.hpp>

#include "QuietControllerDelegate.h"
#include "client/RESTCGController.h"
#include "model/CGProject.h"
#include "platform/ConsoleLog.h"
#include "support/Eventually.h"
#include "support/LocalEmulator.h"

namespace {

using Clock = std::chrono::steady_clock;

boost::json::value bigFixture(int projects, int items) {
  boost::json::array list;
  for (int p = 0; p < projects; ++p) {
    boost::json::object project;
    project["uniqueID"] = "p" + std::to_string(p);
    project["displayName"] = "Project " + std::to_string(p);
    project["status"] = "Stopped";
    project["published"] = true;
    boost::json::array itemList;
    for (int i = 0; i < items; ++i) {
      boost::json::object item;
      item["uniqueID"] = "i" + std::to_string(i);
      item["displayName"] = "Field " + std::to_string(i);
      item["type"] = "textField";
      item["published"] = true;
      item["defaultValue"] = "";
      item["text"] = "text " + std::to_string(i);
      itemList.push_back(std::move(item));
    }
    project["items"] = std::move(itemList);
    list.push_back(std::move(project));
  }
  boost::json::object fixture;
  fixture["projects"] = std::move(list);
  return fixture;
}

std::size_t discard(char*, std::size_t size, std::size_t n, void*) {
  return size * n;
}

double plainCurlSeconds(std::uint16_t port, int projects) {
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
  const std::string base = "http://127.0.0.1:" + std::to_string(port) + "/";
  const auto start = Clock::now();
  curl_easy_setopt(curl, CURLOPT_URL, (base + "projects").c_str());
  curl_easy_perform(curl);
  for (int p = 0; p < projects; ++p) {
    curl_easy_setopt(curl, CURLOPT_URL,
                     (base + "projects/p" + std::to_string(p) + "/items").c_str());
    curl_easy_perform(curl);
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  curl_easy_cleanup(curl);
  return seconds;
}

}  // namespace

int main() {
  constexpr int kProjects = 500;
  constexpr int kItems = 10;
  didi::setConsoleLogToStderr(false);
  const auto server = startLocalEmulator(bigFixture(kProjects, kItems));
  if (!server) {
    std::printf("emulator did not start\n");
    return 0;
  }
  auto& emulator = *server;

  auto delegate = std::make_shared<QuietControllerDelegate>();
  auto controller = RESTCGController::create();
  controller->setDelegate(delegate);
  controller->setHostName("127.0.0.1");
  controller->setPortNumber(emulator.port());
  controller->setPassword("5807");

  const auto start = Clock::now();
  controller->connect();
  const bool complete = eventually(
      [&] {
        if (emulator.openWebSocketCount() != kProjects + 1 ||
            !controller->isProjectListReloaded()) {
          return false;
        }
        const auto projects = controller->projects();
        if (projects.size() != static_cast<std::size_t>(kProjects)) return false;
        for (const auto& p : projects) {
          if (p->publishedItems()->size() != static_cast<std::size_t>(kItems)) return false;
        }
        return true;
      },
      std::chrono::seconds(120));
  const double mirrorSeconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!complete) {
    std::printf("mirror incomplete after %.1f s (sockets open: %zu)\n", mirrorSeconds,
                emulator.openWebSocketCount());
  }
  const double curlSeconds = plainCurlSeconds(emulator.port(), kProjects);

  std::printf("mirror of %d projects x %d items, all project sockets open: %.3f s\n", kProjects,
              kItems, mirrorSeconds);
  std::printf("plain sequential libcurl, same 1 + %d documents:          %.3f s\n", kProjects,
              curlSeconds);
  std::printf("ratio mirror / plain fetch: %.2f\n", mirrorSeconds / curlSeconds);
  controller.reset();
  return 0;
}
