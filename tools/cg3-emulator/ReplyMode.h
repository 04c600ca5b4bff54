#pragma once

namespace didi::emulator {

// How HTTP requests are answered (for fault tests). Applies to requests whose decoded path
// starts with the prefix given with it; the longest matching prefix wins. Setting a mode with
// the prefix "" sets it for every request and forgets all per-prefix modes (so
// setReplyMode(ReplyMode::Normal) resets the faults). WebSocket upgrade requests obey
// BlackHole and HtmlError too (a handshake that hangs or fails); the other modes leave them.
enum class ReplyMode {
  Normal,
  BlackHole,      // read the request, never answer (the connection stays open)
  MalformedJSON,  // 200 with a body that is not JSON
  WrongKind,      // 200 with a JSON array where an object belongs and vice versa
  HtmlError,      // 404 with an HTML page
  Trickle,        // a normal reply, sent one byte every `trickleInterval`
};

}  // namespace didi::emulator
