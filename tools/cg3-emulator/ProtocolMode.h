#pragma once

namespace didi::emulator {

// How the WebSocket handshake treats the requested sub-protocol.
enum class ProtocolMode {
  Normal,  // echo the requested protocol when it is the channel's, else refuse (HTTP 400)
  Refuse,  // refuse every upgrade with HTTP 400
  Omit,    // accept without a Sec-WebSocket-Protocol header
  Other,   // accept, answering with another protocol ("v0.9.Other")
};

}  // namespace didi::emulator
