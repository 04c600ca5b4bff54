// HTTP round trip: median and 99th percentile of 2,000 GETs through didi::net::HttpClient against a
// bare libcurl easy handle, both on a reused keep-alive connection to the same emulator in the
// same run. Prints figures; never fails.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include <curl/curl.h>

#include "cg3-emulator/CG3Emulator.h"
#include "net/HttpClient.h"

namespace {

using Clock = std::chrono::steady_clock;
// Each client first sends this many untimed requests, and any that fail during this warm-up still
// count in that client's failures figure.
constexpr int kRequests = 2000;
constexpr int kWarmUp = 50;

struct Figures {
  double medianMs = 0;
  double p99Ms = 0;
  int failures = 0;
};

// Sorts a copy and picks by index: with 2,000 samples the median is element 1000 and the p99 is
// element 1980, clamped to the last element for small counts; with no samples only the failure
// count is set.
Figures summarise(std::vector<double> samples, int failures) {
  std::sort(samples.begin(), samples.end());
  Figures f;
  f.failures = failures;
  if (samples.empty()) return f;
  f.medianMs = samples[samples.size() / 2];
  f.p99Ms = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
  return f;
}

// The two clients take turns, request by request, so that a burst of load on the machine hits
// both alike.
template <class Ours, class Bare>
std::pair<Figures, Figures> measure(Ours ours, Bare bare) {
  int oursFailed = 0, bareFailed = 0;
  for (int i = 0; i < kWarmUp; ++i) {
    oursFailed += ours() ? 0 : 1;
    bareFailed += bare() ? 0 : 1;
  }
  std::vector<double> oursSamples, bareSamples;
  // The duration is pushed before the result is checked, so a failed request's time still enters
  // the median and p99.
  auto timed = [](auto& request, std::vector<double>& samples, int& failed) {
    const auto start = Clock::now();
    const bool ok = request();
    samples.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    failed += ok ? 0 : 1;
  };
  for (int i = 0; i < kRequests; ++i) {
    timed(ours, oursSamples, oursFailed);
    timed(bare, bareSamples, bareFailed);
  }
  return {summarise(std::move(oursSamples), oursFailed),
          summarise(std::move(bareSamples), bareFailed)};
}

// libcurl write callback: returning the full size * count tells libcurl every byte was taken, and
// any other value would make the transfer fail.
size_t collect(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

}  // namespace

int main() {
  didi::emulator::CG3Emulator server;
  if (!server.start()) {
    std::printf("http_client: the emulator did not start\n");
    return 0;
  }
  const std::string url = *didi::net::HttpClient::makeURL("127.0.0.1", server.port(), "version");

  didi::net::HttpClient client;
  curl_global_init(CURL_GLOBAL_DEFAULT);
  CURL* easy = curl_easy_init();
  std::string body;
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  // An empty proxy string makes libcurl ignore proxy environment variables, so the bare handle
  // talks to loopback directly like the client under test.
  curl_easy_setopt(easy, CURLOPT_PROXY, "");
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
  const auto [ours, bare] = measure(
      [&] {
        const auto response = client.get(url);
        return response && response->statusCode == 200;
      },
      [&] {
        // Cleared before each request so the buffer holds only one response and does not grow over
        // 2,050 requests.
        body.clear();
        return curl_easy_perform(easy) == CURLE_OK;
      });
  // The handle lives across all requests so its connection is reused, and it is freed only after
  // both clients are measured.
  curl_easy_cleanup(easy);

  std::printf("GET round trip on a reused loopback connection, %d requests each\n", kRequests);
  std::printf("  HttpClient   median %.3f ms  p99 %.3f ms  failures %d\n", ours.medianMs,
              ours.p99Ms, ours.failures);
  std::printf("  bare libcurl median %.3f ms  p99 %.3f ms  failures %d\n", bare.medianMs,
              bare.p99Ms, bare.failures);
  // The ratios are printed only when the bare median is non-zero, and the p99 ratio shows 0.00
  // when the bare p99 is zero, so neither divides by zero.
  if (bare.medianMs > 0) {
    std::printf("  ratio HttpClient / libcurl: median %.2f  p99 %.2f\n",
                ours.medianMs / bare.medianMs, bare.p99Ms > 0 ? ours.p99Ms / bare.p99Ms : 0.0);
  }
  return 0;
}
