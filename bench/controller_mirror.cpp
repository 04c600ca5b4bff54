// Mirror time: how long the CG server client takes from connect() to a complete mirror of a
// server with N projects x 10 items (list loaded, every project's items fetched, every project
// update socket open and refreshed), for N = 100, 500, 1,000 and 2,000. Against it, in the same
// run, a plain sequential client that does the same work one step after the other: the general
// update socket, the project list, and per project its items, its update socket (a Beast
// handshake) and the status and item refreshes that the socket's opening makes; libcurl for the
// requests, one reused handle. Each figure is the median of five runs. Prints figures; never
// fails.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <curl/curl.h>

#include <boost/json.hpp>

#include "QuietControllerDelegate.h"
#include "ShowFixture.h"
#include "client/RESTCGController.h"
#include "model/CGProject.h"
#include "platform/ConsoleLog.h"
#include "support/Eventually.h"
#include "support/LocalEmulator.h"

namespace {

using Clock = std::chrono::steady_clock;

std::size_t discard(char*, std::size_t size, std::size_t n, void*) {
  return size * n;
}

// The mirror's work replayed one step at a time. The sockets stay open until the end, as the
// mirror's do, so that the server carries the same load.
double sequentialReplaySeconds(std::uint16_t port, int projects) {
  namespace beast = boost::beast;
  namespace websocket = beast::websocket;
  using Stream = websocket::stream<boost::asio::ip::tcp::socket>;
  boost::asio::io_context context;
  boost::asio::ip::tcp::resolver resolver(context);
  const auto endpoints = resolver.resolve("127.0.0.1", std::to_string(port));
  const std::string host = "127.0.0.1:" + std::to_string(port);
  std::vector<std::unique_ptr<Stream>> sockets;
  const auto openSocket = [&](const std::string& path, const char* protocol) {
    auto ws = std::make_unique<Stream>(context);
    beast::error_code ec;
    boost::asio::connect(ws->next_layer(), endpoints, ec);
    if (ec) return;
    ws->set_option(websocket::stream_base::decorator([protocol](websocket::request_type& r) {
      r.set(beast::http::field::sec_websocket_protocol, protocol);
    }));
    ws->handshake(host, path, ec);
    if (!ec) sockets.push_back(std::move(ws));
  };

  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
  const std::string base = "http://127.0.0.1:" + std::to_string(port) + "/";
  const auto get = [&](const std::string& path) {
    curl_easy_setopt(curl, CURLOPT_URL, (base + path).c_str());
    curl_easy_perform(curl);
  };
  const auto start = Clock::now();
  openSocket("/update", "v1.1.CGUpdates");
  get("projects");
  for (int p = 0; p < projects; ++p) {
    const std::string project = "projects/p" + std::to_string(p);
    get(project + "/items");                                             // at insertion
    openSocket("/" + project + "/update", "v1.1.CGProjectMainUpdates");  // its update socket
    get(project);             // refresh on opening: status
    get(project + "/items");  // and items
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  curl_easy_cleanup(curl);
  for (auto& ws : sockets) {
    beast::error_code ec;
    ws->next_layer().close(ec);
  }
  return seconds;
}

struct Run {
  int projects;
  bool complete;
  double mirrorSeconds;
  double replaySeconds;
  // Phases of the mirror: every project's items fetched by the reload; every socket open.
  std::optional<double> listedAt;
  std::optional<double> openAt;
};

Run measure(int projects, int items) {
  Run run{projects, false, 0, 0, std::nullopt, std::nullopt};
  const auto server = startLocalEmulator(showFixture(projects, items));
  if (!server) return run;
  auto& emulator = *server;

  // The replay first, on a machine where nothing of the mirror runs yet (the mirror's teardown
  // closes a thousand sockets in the background); the mirror once the replay's sockets are gone.
  run.replaySeconds = sequentialReplaySeconds(emulator.port(), projects);
  eventually([&] { return emulator.openWebSocketCount() == 0; }, std::chrono::seconds(30));
  emulator.clearRequestLog();

  auto delegate = std::make_shared<QuietControllerDelegate>();
  auto controller = RESTCGController::create();
  controller->setDelegate(delegate);
  controller->setHostName("127.0.0.1");
  controller->setPortNumber(emulator.port());
  controller->setPassword("5807");

  // Complete: every project listed with its items, every socket open, and every opening's
  // refresh made (two GETs per project besides the list and the insertion's item fetch).
  emulator.setRequestLogCapacity(static_cast<std::size_t>(projects) * 4 + 64);
  const auto refreshesDone = [&] {
    // A status refresh is a GET of "projects/<id>" (no further segment).
    const auto statusRefreshes = emulator.countRequests([](const auto& r) {
      return r.method == "GET" && r.path.starts_with("projects/p") &&
             r.path.find('/', 9) == std::string::npos;
    });
    return statusRefreshes >= static_cast<std::size_t>(projects);
  };
  const std::string lastItemsPath = "projects/p" + std::to_string(projects - 1) + "/items";
  const auto start = Clock::now();
  controller->connect();
  run.complete = eventually(
      [&] {
        const auto now = Clock::now();
        if (!run.listedAt && controller->isProjectListReloaded() &&
            emulator.countRequests([&](const auto& r) { return r.path == lastItemsPath; }) >= 1) {
          run.listedAt = std::chrono::duration<double>(now - start).count();
        }
        if (emulator.openWebSocketCount() != static_cast<std::size_t>(projects) + 1) return false;
        if (!run.openAt) run.openAt = std::chrono::duration<double>(now - start).count();
        if (!controller->isProjectListReloaded()) return false;
        const auto list = controller->projects();
        if (list.size() != static_cast<std::size_t>(projects)) return false;
        for (const auto& p : list) {
          if (p->publishedItems()->size() != static_cast<std::size_t>(items)) return false;
        }
        return refreshesDone() && controller->isConnected();
      },
      std::chrono::seconds(180));
  run.mirrorSeconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!run.complete) {
    std::printf("mirror of %d incomplete after %.1f s (sockets open: %zu)\n", projects,
                run.mirrorSeconds, emulator.openWebSocketCount());
  }
  // The teardown closes every socket on the SDK's threads: let it finish before this emulator
  // goes (and, after the last run, before the process exits under those threads).
  controller.reset();
  eventually([&] { return emulator.openWebSocketCount() == 0; }, std::chrono::seconds(30));
  return run;
}

}  // namespace

static Run medianRun(std::vector<Run> tries) {
  const auto middle = [&](auto field) {
    std::sort(tries.begin(), tries.end(),
              [&](const Run& a, const Run& b) { return a.*field < b.*field; });
    return tries[tries.size() / 2];
  };
  Run run = middle(&Run::mirrorSeconds);  // its phases with it
  run.replaySeconds = middle(&Run::replaySeconds).replaySeconds;
  for (const auto& t : tries) run.complete = run.complete && t.complete;
  return run;
}

int main() {
  constexpr int kItems = 10;
  constexpr int kTries = 5;
  didi::setConsoleLogToStderr(false);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // what was measured survives a later fault
  std::printf("mirror: projects x %d items, connect() to every project socket open and refreshed\n",
              kItems);
  std::printf("  %8s %12s %22s %8s\n", "projects", "mirror s", "sequential replay s", "ratio");
  std::vector<Run> runs;
  for (const int projects : {100, 500, 1000, 2000}) {
    // Five runs each; the median of the mirror's times and of the replay's (each run on its
    // own emulator), so that one stall of a loaded machine decides no figure.
    std::vector<Run> tries;
    for (int t = 0; t < kTries; ++t) tries.push_back(measure(projects, kItems));
    Run run = medianRun(tries);
    runs.push_back(run);
    std::printf(
        "  %8d %12.3f %22.3f %8.2f   (reload's item fetches done %.3f s, sockets open "
        "%.3f s)%s\n",
        run.projects, run.mirrorSeconds, run.replaySeconds, run.mirrorSeconds / run.replaySeconds,
        run.listedAt.value_or(-1), run.openAt.value_or(-1), run.complete ? "" : "  (incomplete)");
  }
  const Run& r500 = runs[1];
  const Run& r2000 = runs[3];
  std::printf("  growth 500 -> 2000 projects (x4): mirror x%.2f, replay x%.2f\n",
              r2000.mirrorSeconds / r500.mirrorSeconds, r2000.replaySeconds / r500.replaySeconds);
  // For scripts/bench.
  std::printf("@ mirror500_s %.4f %.4f\n", r500.mirrorSeconds, r500.replaySeconds);
  std::printf("@ mirror_growth %.4f %.4f\n", r2000.mirrorSeconds / r500.mirrorSeconds,
              r2000.replaySeconds / r500.replaySeconds);
  for (const auto& run : runs) {
    std::printf("@ mirror%d_s %.4f %.4f\n", run.projects, run.mirrorSeconds, run.replaySeconds);
  }
  return 0;
}
