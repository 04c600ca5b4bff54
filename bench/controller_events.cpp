// Event cost: "project property" status messages applied per second with 10 and with 1,000
// projects in the list. Finding the project of a socket must not scan the list, so the two
// rates should be about equal. Prints figures; never fails.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "QuietControllerDelegate.h"
#include "client/RESTCGController.h"
#include "model/CGProject.h"
#include "platform/ConsoleLog.h"

namespace {

using Clock = std::chrono::steady_clock;

// A socket that only exists to be the project's update socket; the bench delivers the events.
class QuietSocket : public OrbelClientWebSocket {
 public:
  using OrbelClientWebSocket::OrbelClientWebSocket;
  bool connectWithTimeout(double) override { return true; }
  void disconnect() override {}
  void setDelegate(std::weak_ptr<OrbelClientWebSocketDelegate>) override {}
  bool isConnecting() const override { return false; }
  bool isConnected() const override { return true; }
};

double messagesPerSecond(int projectCount) {
  std::vector<std::shared_ptr<OrbelClientWebSocket>> made;
  auto controller =
      RESTCGController::create([&made](const std::string& h, std::int32_t p,
                                       const std::string& path, const std::string& proto) {
        auto s = std::make_shared<QuietSocket>(h, p, path, proto);
        made.push_back(s);
        return s;
      });
  auto delegate = std::make_shared<QuietControllerDelegate>();
  controller->setDelegate(delegate);
  // No host: the item refresh of each insertion fails at once, without network.
  std::vector<std::shared_ptr<CGProject>> projects;
  std::vector<std::size_t> indexes;
  for (int i = 0; i < projectCount; ++i) {
    auto p = CGProject::create();
    p->setUniqueID("p" + std::to_string(i));
    p->setName("Project_" + std::to_string(i));
    p->setPublished(true);
    projects.push_back(p);
    indexes.push_back(static_cast<std::size_t>(i));
  }
  controller->insertProjectsAtIndexes(projects, indexes);

  boost::json::object playing =
      boost::json::parse(R"({"type":"project property","changes":{"status":"Playing"}})")
          .as_object();
  boost::json::object stopped =
      boost::json::parse(R"({"type":"project property","changes":{"status":"Stopped"}})")
          .as_object();
  constexpr int kMessages = 200000;
  const auto start = Clock::now();
  for (int m = 0; m < kMessages; ++m) {
    const auto& socket = made[static_cast<std::size_t>(m) % made.size()];
    controller->socketDidReceiveEvent(socket,
                                      (m / static_cast<int>(made.size())) % 2 ? stopped : playing);
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  controller.reset();
  return kMessages / seconds;
}

}  // namespace

int main() {
  didi::setConsoleLogToStderr(false);
  const double small = messagesPerSecond(10);
  const double large = messagesPerSecond(1000);
  std::printf("status events applied with   10 projects: %.0f /s\n", small);
  std::printf("status events applied with 1000 projects: %.0f /s\n", large);
  std::printf("ratio 10 / 1000: %.2f (near 1: the cost does not grow with the list)\n",
              small / large);
  std::printf("@ event_cost_ratio %.4f\n", small / large);  // for scripts/bench
  return 0;
}
