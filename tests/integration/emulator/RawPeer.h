/*
 * Talks to a local server through plain POSIX sockets: RawConnection owns one TCP socket and a
 * receive buffer, the free functions write hand-built HTTP/1.1 requests and cut Content-Length
 * framed replies off that buffer, and RawWebSocket runs its upgrade handshake at construction and
 * then reads and writes frames on the same connection. All reading goes through readUntil, whose
 * predicate consumes complete units from the front of the buffer and leaves the rest. Pipelined
 * replies, several frames or an interim 100 answer therefore wait in the buffer for the next call.
 */
#pragma once
// A deliberately raw client for the emulator's self-tests: POSIX sockets, hand-made HTTP
// requests and WebSocket frames, so these tests share no code with the plug-in's own HTTP and
// WebSocket clients (which are tested against the emulator).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/json/parse.hpp>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>

namespace rawpeer {

using namespace std::chrono_literals;
namespace json = boost::json;

// The default wait for each read: a reply, a frame or a close.
inline constexpr auto kTimeout = 10s;

// A plain TCP connection to the emulator with a receive buffer.
class RawConnection {
 public:
  // Connects at construction and only records the outcome; on failure, later sends return false
  // and reads time out, or end at once when the socket call itself failed.
  explicit RawConnection(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~RawConnection() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return connected_; }
  // Setting fd_ to -1 keeps the destructor from closing the descriptor a second time.
  void closeSocket() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  bool peerClosed() const { return eof_; }
  std::string& buffer() { return buffer_; }

  // Loops because send may write only part of the bytes; MSG_NOSIGNAL turns a write to a closed
  // peer into an error return instead of SIGPIPE.
  bool sendAll(const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      const auto n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    return true;
  }

  // Reads until done(buffer) holds; false at the deadline or when the peer closed first.
  bool readUntil(const std::function<bool(std::string&)>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The predicate is tried before any read, so data already in the buffer is used without
    // waiting; after EOF it is still tried once more on the bytes read last.
    while (!done(buffer_)) {
      if (eof_) return false;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      // The time left is worked out anew on each pass, so the loop never waits past the one
      // deadline.
      if (left.count() <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      // A poll that times out or is interrupted just loops back to check the deadline.
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[4096];
      const auto n = ::recv(fd_, chunk, sizeof chunk, 0);
      // A zero return (orderly close) or an error marks the peer as closed for good.
      if (n <= 0) {
        eof_ = true;
        continue;
      }
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
    return true;
  }

  // Waits until the peer closes; any bytes that come first are kept in the buffer.
  bool waitForClose(std::chrono::milliseconds timeout) {
    // The predicate never holds, so this reads until EOF or the deadline, keeping every byte that
    // arrives.
    readUntil([](std::string&) { return false; }, timeout);
    return eof_;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  bool eof_ = false;
  std::string buffer_;
};

struct HttpReply {
  int status = 0;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
};

// Takes one complete HTTP response (Content-Length framed) off the front of the buffer.
inline std::optional<HttpReply> takeResponse(std::string& buffer) {
  const auto headEnd = buffer.find("\r\n\r\n");
  if (headEnd == std::string::npos) return std::nullopt;
  HttpReply reply;
  std::istringstream head(buffer.substr(0, headEnd));
  std::string line;
  std::getline(head, line);
  // Takes characters 9–11 of the status line: "HTTP/1.1 404 Not Found" gives 404.
  reply.status = std::stoi(line.substr(9, 3));
  while (std::getline(head, line)) {
    // getline splits at "\n", so the "\r" of each CRLF is stripped here.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Leading spaces of the value are skipped; a repeated header keeps its last value.
    reply.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
  }
  // Without Content-Length the body is empty, so a 100 or 101 head is taken as a whole reply.
  std::size_t length = 0;
  if (auto it = reply.headers.find("content-length"); it != reply.headers.end())
    length = std::stoul(it->second);
  // An incomplete body leaves the buffer untouched, so the next read tries again with more data.
  if (buffer.size() < headEnd + 4 + length) return std::nullopt;
  reply.body = buffer.substr(headEnd + 4, length);
  buffer.erase(0, headEnd + 4 + length);
  return reply;
}

// nullopt when no complete reply arrives before the timeout or the peer closes first.
inline std::optional<HttpReply> readResponse(RawConnection& c,
                                             std::chrono::milliseconds timeout = kTimeout) {
  std::optional<HttpReply> reply;
  c.readUntil(
      [&](std::string& b) {
        reply = takeResponse(b);
        return reply.has_value();
      },
      timeout);
  return reply;
}

inline std::string request(const std::string& method, const std::string& target,
                           const std::string& body = {}, const std::string& extraHeaders = {}) {
  std::string r = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extraHeaders;
  // An empty PUT still gets "Content-Length: 0", so the server does not wait for a body.
  if (!body.empty() || method == "PUT")
    r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return r + "\r\n" + body;
}

// One connection per call; it is closed when the function returns.
inline std::optional<HttpReply> exchange(std::uint16_t port, const std::string& method,
                                         const std::string& target, const std::string& body = {}) {
  RawConnection c(port);
  if (!c.connected() || !c.sendAll(request(method, target, body))) return std::nullopt;
  return readResponse(c);
}

// ---- a minimal WebSocket client --------------------------------------------------------------
struct Frame {
  int opcode = 0;
  std::string payload;
};

class RawWebSocket {
 public:
  // The key is fixed and the server's accept value is not checked; an empty protocol sends no
  // Sec-WebSocket-Protocol header. If connecting or sending fails, handshake_ stays empty.
  RawWebSocket(std::uint16_t port, const std::string& path, const std::string& protocol)
      : c_(port) {
    std::string extra =
        "Upgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n";
    if (!protocol.empty()) extra += "Sec-WebSocket-Protocol: " + protocol + "\r\n";
    if (c_.connected() && c_.sendAll(request("GET", "/" + path, {}, extra)))
      handshake_ = readResponse(c_);
  }

  bool open() const { return handshake_ && handshake_->status == 101; }
  const std::optional<HttpReply>& handshake() const { return handshake_; }
  RawConnection& connection() { return c_; }

  // Client frames are masked; the zero mask keeps the payload readable.
  bool sendFrame(int opcode, const std::string& payload) {
    std::string f;
    f += static_cast<char>(0x80 | opcode);
    f += static_cast<char>(0x80 | payload.size());  // tests send short payloads only
    f += std::string(4, '\0');
    return c_.sendAll(f + payload);
  }

  // Server frames are unmasked. A length of 126 means a 16-bit big-endian length follows, so a
  // 5000-byte text frame begins 0x81 0x7E 0x13 0x88. Only the low four bits of the first byte are
  // kept as the opcode, and each frame is returned on its own.
  std::optional<Frame> readFrame(std::chrono::milliseconds timeout = kTimeout) {
    std::optional<Frame> frame;
    c_.readUntil(
        [&](std::string& b) {
          if (b.size() < 2) return false;
          std::size_t len = static_cast<unsigned char>(b[1]) & 0x7f;
          std::size_t at = 2;
          if (len == 126) {
            if (b.size() < 4) return false;
            len = (static_cast<unsigned char>(b[2]) << 8) | static_cast<unsigned char>(b[3]);
            at = 4;
          } else if (len == 127) {
            return false;  // never that long here
          }
          if (b.size() < at + len) return false;
          frame = Frame{b[0] & 0x0f, b.substr(at, len)};
          b.erase(0, at + len);
          return true;
        },
        timeout);
    return frame;
  }

  // nullopt for a missing frame, a frame that is not text (opcode 1) or a payload that is not
  // JSON.
  std::optional<json::value> readMessage() {
    auto f = readFrame();
    if (!f || f->opcode != 1) return std::nullopt;
    boost::system::error_code ec;
    auto v = json::parse(f->payload, ec);
    if (ec) return std::nullopt;
    return v;
  }

 private:
  RawConnection c_;
  std::optional<HttpReply> handshake_;
};

}  // namespace rawpeer
