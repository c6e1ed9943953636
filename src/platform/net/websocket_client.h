#pragma once
// A WebSocket client over TLS, shaped after what the now-playing feed needs: open one
// connection to a wss:// URL, send text, receive whole messages one at a time. Every
// wait (name lookup, TCP connect, TLS and opening handshakes, send, receive) ends early
// when the stop token passed to connect() is triggered from any thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "common/result.h"

namespace lumirel {

inline constexpr std::size_t kWebSocketMaxMessageBytes = 1024 * 1024;
inline constexpr std::string_view kWebSocketCancelled = "cancelled";

struct WebSocketTarget {
  std::string url;                      // "wss://host[:port]/path"
  std::optional<std::string> ca_file;   // PEM authority to trust instead of the system store
  std::size_t max_message_bytes = kWebSocketMaxMessageBytes;  // larger messages fail the receive
  // Limit for each step of opening (TCP, TLS, the opening handshake).
  std::chrono::milliseconds connect_timeout = std::chrono::seconds(30);
  // Longest silence of an open connection: after half of it the client sends a ping;
  // when nothing at all (not even the pong) has come by its end, the receive fails with
  // kWebSocketIdle. A connection whose route died without a close is noticed so.
  std::chrono::milliseconds idle_timeout = std::chrono::seconds(60);
};

// "connection idle: nothing received for 60000 ms"
inline constexpr std::string_view kWebSocketIdle = "connection idle: nothing received for ";

// One received message. Pings are answered by the client itself and never surface.
struct WebSocketMessage {
  enum class Kind { text, binary, close };
  Kind kind;
  std::string payload;  // the message bytes; for a close, the peer's reason
  std::uint16_t close_code = 0;
};

class WebSocketConnection {
 public:
  virtual ~WebSocketConnection() = default;
  // Sends one text message and waits until it has been written out.
  virtual Result<void> send_text(std::string_view text) = 0;
  // The next message; nullopt once the message stream has ended (after a close). A
  // failure is a receive error, including a TCP connection that ends without a close
  // and one that fell silent past the target's idle bound.
  virtual Result<std::optional<WebSocketMessage>> receive() = 0;
};

class WebSocketClient {
 public:
  virtual ~WebSocketClient() = default;
  // Resolves, connects, checks the server's certificate and host name, and performs the
  // opening handshake. `stop` cancels this and every later wait of the connection; a
  // cancelled wait fails with kWebSocketCancelled.
  virtual Result<std::unique_ptr<WebSocketConnection>> connect(const WebSocketTarget& target,
                                                               std::stop_token stop) = 0;
};

// The real client: Boost.Beast over OpenSSL.
std::shared_ptr<WebSocketClient> make_beast_websocket_client();

// The parts of a wss:// URL. Fails for another scheme, a malformed authority or a
// control character anywhere in the URL.
struct WebSocketUrl {
  std::string host;  // without brackets for an IPv6 literal
  std::string port;  // "443" when the URL names none
  std::string path;  // "/" when the URL names none
};
Result<WebSocketUrl> parse_websocket_url(std::string_view url);

}  // namespace lumirel
