#pragma once
#include "platform/SdkExport.h"
// Timing of the WebSocket client: keep-alive pings and automatic reconnection. The defaults
// detect a dead server within 15 s and retry a lost connection after about 0.5 s, doubling up
// to 10 s. Tests shorten them to observe dead peers and retries quickly.
namespace didi::net {

class DIDI_SDK_API OrbelClientWebSocketOptions {
 public:
  struct Timing {
    // No data received for half this time sends a ping; no data for the whole of it (a ping
    // left unanswered) makes the connection lost. Detection takes between 1 and 1.5 times it.
    double idleTimeoutSeconds = 10.0;
    // Bound on the closing handshake (ours or the server's).
    double closeTimeoutSeconds = 5.0;
    // Delay before the first automatic retry; each failed retry doubles it up to the maximum.
    // Every delay is spread by a random factor between 0.75 and 1.25.
    double reconnectInitialDelaySeconds = 0.5;
    double reconnectMaxDelaySeconds = 10.0;
  };

  // Any thread. The current timing; new connections and retries pick it up.
  static Timing timing();
  static void setTimingForTesting(const Timing& timing);
  static void resetTimingForTesting() { setTimingForTesting(Timing{}); }
};

}  // namespace didi::net
