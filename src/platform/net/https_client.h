#pragma once
// HTTPS requests to the radio server, for the catalogue, the track downloads and the live
// stream. Certificate and host-name checks are always on; only https URLs are fetched;
// no proxy is taken from the environment; redirects are not followed (a 3xx answer is
// returned as it came); credentials travel only in the Authorization header and appear
// in no URL, failure text or log line.
//
// A request returns once the response head has arrived; the body is then pulled chunk by
// chunk, each wait bounded by the caller and ended early by the caller's stop check. The
// waits look at the stop check at least every 100 ms, so a stop reaches a stalled
// transfer at once. Dropping a response before its body ended closes its connection.
//
// Threads: a client and its responses are used by one thread at a time; a response may be
// moved to another thread (the live stream hands its body to a worker). A client runs
// one request at a time; it reuses the connection of a finished one.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "platform/net/http_head.h"

namespace lumirel {

struct HttpsClientOptions {
  // Name lookup, TCP connection and TLS handshake together.
  std::chrono::milliseconds connect_timeout{15000};
  // TCP keep-alive probes after this much idle time; none: no probes.
  std::optional<std::chrono::seconds> keepalive_idle;
  // PEM file of the authorities to trust instead of the system store (tests).
  std::optional<std::string> ca_file;
};

struct BasicAuth {
  std::string user;
  std::string password;
};

struct HttpsRequest {
  std::string url;  // https only, without user information
  std::vector<HttpHeader> headers;
  std::optional<BasicAuth> basic_auth;
  // Longest wait for the response head, counted from the start of the request; none: as
  // long as the server takes (the connect timeout still applies).
  std::optional<std::chrono::milliseconds> head_timeout;
};

// What one wait for the body gave.
struct BodyChunk {
  enum class Kind { data, end, failed, timed_out, stopped };
  Kind kind = Kind::end;
  std::span<const std::uint8_t> bytes;  // data: valid until the next call on the response
  std::string error;                    // failed: the client's one-line description
};

// Polled during waits; true ends the wait. Must be cheap and thread-safe.
using StopCheck = std::function<bool()>;

// The failure text of a request or read ended by its stop check.
inline constexpr std::string_view kHttpsStopped = "stopped";
// How read_all's failure for a body beyond its bound begins ("… 1024 bytes").
inline constexpr std::string_view kHttpsBodyTooLarge = "response body larger than ";

struct HttpsTransfer;

class HttpsResponse {
 public:
  HttpsResponse(HttpsResponse&&) noexcept;
  HttpsResponse& operator=(HttpsResponse&&) noexcept;
  ~HttpsResponse();  // closes the connection unless the body was read to its end

  const HttpsResponseHead& head() const;
  int status() const { return head().status; }

  // Waits up to `idle_timeout` for the next bytes of the body, the body's end or its
  // failure; `stop` may end the wait early. After end, failed or stopped, every further
  // call repeats that outcome; after timed_out the transfer may be waited for again.
  BodyChunk next_chunk(std::chrono::milliseconds idle_timeout, const StopCheck& stop = {});

  // The rest of the body, each wait for more bounded by `idle_timeout`. Fails with the
  // client's description, "no data for {n} ms", kHttpsStopped, or when the body exceeds
  // `max_bytes`.
  Result<std::string> read_all(std::chrono::milliseconds idle_timeout, const StopCheck& stop = {},
                               std::size_t max_bytes = 256u << 20);

 private:
  friend class HttpsClient;
  explicit HttpsResponse(std::unique_ptr<HttpsTransfer> transfer);
  std::unique_ptr<HttpsTransfer> transfer_;
};

struct HttpsClientCore;

class HttpsClient {
 public:
  // Fails with the library's description when it cannot set up.
  static Result<HttpsClient> create(HttpsClientOptions options);

  HttpsClient(HttpsClient&&) noexcept;
  HttpsClient& operator=(HttpsClient&&) noexcept;
  ~HttpsClient();

  // Sends a GET and waits for the response head (any status). Fails with a one-line
  // description when the URL is refused, the connection or TLS fails, the head does not
  // come within `head_timeout`, or `stop` fires (kHttpsStopped). Fails too while another
  // response of this client is still open.
  Result<HttpsResponse> get(const HttpsRequest& request, const StopCheck& stop = {});

 private:
  explicit HttpsClient(std::shared_ptr<HttpsClientCore> core);
  std::shared_ptr<HttpsClientCore> core_;
};

// An https URL taken apart, for checks against the configured server.
struct HttpsUrl {
  std::string host;        // lower case; IPv6 without brackets
  std::uint16_t port = 443;
  std::string path;        // with the query, "/" at least
};

// Parses an absolute https URL; refuses other schemes, user information ("a@b") and
// any control character (a NUL would hide the rest of the URL from the library).
Result<HttpsUrl> parse_https_url(std::string_view url);

// Parses the radio server address setting, which must be a host name or address with an
// optional port and nothing else (no path, query, user information or control character).
Result<HttpsUrl> parse_radio_address(std::string_view address);

// The same host (compared in lower case) and port: where a fetched URL may point.
bool same_origin(const HttpsUrl& a, const HttpsUrl& b) noexcept;

}  // namespace lumirel
