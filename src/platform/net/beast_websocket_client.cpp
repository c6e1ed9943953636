// The WebSocket client on Boost.Beast and OpenSSL. All Beast and Asio headers stay in
// this file: they compile slowly and nothing else needs them.
//
// Each connection owns an io_context that only the calling thread runs, one operation
// at a time. A stop request posts a closure that closes the socket (and cancels a name
// lookup), so the pending operation completes with an error and the thread returns.
#include <utility>  // Boost 1.74's Asio needs it before itself under g++ 12 in C++20 mode

// Asio's fences are not understood by ThreadSanitizer; its warning on every use says so.
#pragma GCC diagnostic ignored "-Wtsan"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>

#include "platform/net/http_status.h"
#include "platform/net/url_text.h"
#include "platform/net/websocket_client.h"

namespace lumirel {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ssl = boost::asio::ssl;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;
using boost::system::error_code;

constexpr std::string_view kUserAgent = "orvanta-lumirel";

bool is_ip_literal(const std::string& host) {
  error_code ec;
  asio::ip::make_address(host, ec);
  return !ec;
}

class BeastConnection : public WebSocketConnection {
 public:
  BeastConnection(ssl::context ctx, std::stop_token stop)
      : ctx_(std::move(ctx)), ws_(ioc_, ctx_), stop_(std::move(stop)) {}

  ~BeastConnection() override {
    // No operation is pending here: every wait runs to its completion handler.
    stop_callback_.reset();
  }

  // Opening has a limit of its own so a peer that accepts and then says nothing cannot
  // hold a connection attempt for ever; once open, the idle bound keeps watch.
  Result<void> open(const WebSocketUrl& url, std::size_t max_message_bytes, std::chrono::milliseconds timeout,
                    std::chrono::milliseconds idle_timeout) {
    idle_timeout_ = idle_timeout;
    stop_callback_.emplace(stop_, [this] { asio::post(ioc_, [this] { abort_all(); }); });

    tcp::resolver::results_type endpoints;
    error_code ec;
    run([&](auto done) {
      resolver_.async_resolve(url.host, url.port, [&, done](error_code e, tcp::resolver::results_type r) {
        ec = e;
        endpoints = std::move(r);
        done();
      });
    }, ec);
    if (auto r = check(ec, "name lookup of " + url.host); !r) return r;

    auto& tcp_layer = beast::get_lowest_layer(ws_);
    tcp_layer.expires_after(timeout);
    run([&](auto done) {
      tcp_layer.async_connect(endpoints, [&, done](error_code e, const tcp::endpoint&) {
        ec = e;
        done();
      });
    }, ec);
    if (auto r = check(ec, "connect to " + url.host + ":" + url.port); !r) return r;

    SSL* ssl_handle = ws_.next_layer().native_handle();
    if (is_ip_literal(url.host)) {
      // No SNI for an address (RFC 6066); the certificate must name the address itself.
      X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_handle), url.host.c_str());
    } else {
      if (!SSL_set_tlsext_host_name(ssl_handle, url.host.c_str())) return fail("TLS: cannot set server name");
      SSL_set_hostflags(ssl_handle, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
      if (!SSL_set1_host(ssl_handle, url.host.c_str())) return fail("TLS: cannot set host name check");
    }
    tcp_layer.expires_after(timeout);
    run([&](auto done) {
      ws_.next_layer().async_handshake(ssl::stream_base::client, [&, done](error_code e) {
        ec = e;
        done();
      });
    }, ec);
    if (auto r = check(ec, "TLS handshake"); !r) return r;

    // From here Beast keeps the time: the handshake gets the connect limit; an open
    // connection pings the server after half the idle bound without data and is closed
    // when even the pong stays away (a route that died without a close), so that the
    // caller's pending read ends.
    tcp_layer.expires_never();
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = timeout;
    timeouts.idle_timeout = idle_timeout;
    timeouts.keep_alive_pings = true;
    ws_.set_option(timeouts);
    ws_.set_option(websocket::stream_base::decorator([](websocket::request_type& req) {
      req.set(beast::http::field::user_agent, std::string(kUserAgent));
    }));
    ws_.read_message_max(max_message_bytes);
    // Beast answers pings and a close by itself; note the close, because the teardown
    // after it may still report an error (a peer that skips the TLS goodbye).
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
      if (kind == websocket::frame_type::close) close_received_ = true;
    });
    ws_.auto_fragment(false);

    std::string host_header = url.host.find(':') != std::string::npos ? "[" + url.host + "]" : url.host;
    if (url.port != "443") host_header += ":" + url.port;
    websocket::response_type response;
    run([&](auto done) {
      ws_.async_handshake(response, host_header, url.path, [&, done](error_code e) {
        ec = e;
        done();
      });
    }, ec);
    if (ec == websocket::error::upgrade_declined && !cancelled()) {
      // The standard phrase, never the server's own text.
      return fail("upgrade refused: " + describe_http_status(static_cast<int>(response.result_int())));
    }
    return check(ec, "WebSocket handshake");
  }

  Result<void> send_text(std::string_view text) override {
    if (cancelled()) return fail(std::string(kWebSocketCancelled));
    ws_.text(true);
    error_code ec;
    run([&](auto done) {
      ws_.async_write(asio::buffer(text.data(), text.size()), [&, done](error_code e, std::size_t) {
        ec = e;
        done();
      });
    }, ec);
    return check(ec, "send");
  }

  Result<std::optional<WebSocketMessage>> receive() override {
    if (cancelled()) return fail(std::string(kWebSocketCancelled));
    if (closed_) return std::optional<WebSocketMessage>{};
    beast::flat_buffer buffer;
    error_code ec;
    run([&](auto done) {
      ws_.async_read(buffer, [&, done](error_code e, std::size_t) {
        ec = e;
        done();
      });
    }, ec);
    if ((ec == websocket::error::closed || (ec && close_received_)) && !cancelled()) {
      // Beast has already answered the close; report the peer's code and reason.
      closed_ = true;
      const websocket::close_reason& reason = ws_.reason();
      return std::optional<WebSocketMessage>{WebSocketMessage{
          WebSocketMessage::Kind::close, std::string(reason.reason.data(), reason.reason.size()),
          static_cast<std::uint16_t>(reason.code)}};
    }
    if (ec == asio::error::eof || ec == ssl::error::stream_truncated) {
      if (!cancelled()) return fail("connection closed without a closing handshake");
    }
    if (ec == beast::error::timeout && !cancelled()) {
      return fail(std::string(kWebSocketIdle) + std::to_string(idle_timeout_.count()) + " ms");
    }
    if (auto r = check(ec, "receive"); !r) return fail(r.error());
    return std::optional<WebSocketMessage>{
        WebSocketMessage{ws_.got_text() ? WebSocketMessage::Kind::text : WebSocketMessage::Kind::binary,
                         beast::buffers_to_string(buffer.data()), 0}};
  }

 private:
  bool cancelled() const { return stop_.stop_requested(); }

  // Starts one operation and runs the context until its handler has run.
  // `ec` is only trusted once the handler has run.
  template <class Start>
  void run(Start start, error_code& ec) {
    bool finished = false;
    ioc_.restart();
    start([&finished] { finished = true; });
    while (!finished) {
      if (ioc_.run_one() == 0) break;  // nothing left to run: the handler cannot come
    }
    if (!finished) ec = asio::error::interrupted;
  }

  Result<void> check(const error_code& ec, const std::string& step) {
    if (cancelled()) return fail(std::string(kWebSocketCancelled));
    if (!ec) return ok();
    return fail(step + ": " + ec.message());
  }

  // Runs on the context, from a stop request: every pending wait ends with an error.
  void abort_all() {
    resolver_.cancel();
    error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

  // Declared in dependency order: the context outlives everything that uses it, and the
  // stop callback, which posts to the context, goes first.
  asio::io_context ioc_;
  ssl::context ctx_;
  tcp::resolver resolver_{ioc_};
  websocket::stream<beast::ssl_stream<beast::tcp_stream>> ws_;
  std::stop_token stop_;
  std::chrono::milliseconds idle_timeout_{0};
  bool closed_ = false;
  bool close_received_ = false;
  std::optional<std::stop_callback<std::function<void()>>> stop_callback_;
};

class BeastWebSocketClient : public WebSocketClient {
 public:
  Result<std::unique_ptr<WebSocketConnection>> connect(const WebSocketTarget& target,
                                                       std::stop_token stop) override {
    if (stop.stop_requested()) return fail(std::string(kWebSocketCancelled));
    auto url = parse_websocket_url(target.url);
    if (!url) return fail(url.error());

    ssl::context ctx(ssl::context::tls_client);
    error_code ec;
    ctx.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                        ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1,
                    ec);
    ctx.set_verify_mode(ssl::verify_peer, ec);
    if (target.ca_file) {
      ctx.load_verify_file(*target.ca_file, ec);
      if (ec) return fail("TLS: cannot load CA file " + *target.ca_file + ": " + ec.message());
    } else {
      ctx.set_default_verify_paths(ec);
      if (ec) return fail("TLS: cannot load the system trust store: " + ec.message());
    }

    auto connection = std::make_unique<BeastConnection>(std::move(ctx), std::move(stop));
    try {
      if (auto r = connection->open(*url, target.max_message_bytes, target.connect_timeout, target.idle_timeout); !r)
        return fail(r.error());
    } catch (const std::exception& e) {
      return fail(e.what());
    }
    return std::unique_ptr<WebSocketConnection>(std::move(connection));
  }
};

}  // namespace

std::shared_ptr<WebSocketClient> make_beast_websocket_client() {
  return std::make_shared<BeastWebSocketClient>();
}

Result<WebSocketUrl> parse_websocket_url(std::string_view url) {
  constexpr std::string_view scheme = "wss://";
  if (url.substr(0, scheme.size()) != scheme) return fail("not a wss:// URL");
  if (has_control_character(url)) return fail("control character in a wss:// URL");
  std::string_view rest = url.substr(scheme.size());
  const std::size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  WebSocketUrl out;
  out.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  out.port = "443";
  if (authority.find('@') != std::string_view::npos) return fail("user information in a wss:// URL");
  std::string_view port;
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return fail("malformed address in URL");
    out.host = std::string(authority.substr(1, close - 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return fail("malformed address in URL");
      port = after.substr(1);
    }
  } else {
    const std::size_t colon = authority.find(':');
    out.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
    if (colon != std::string_view::npos && port.empty()) return fail("malformed port in URL");
  }
  if (out.host.empty()) return fail("no host in URL");
  if (!port.empty()) {
    if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos ||
        std::stoul(std::string(port)) == 0 || std::stoul(std::string(port)) > 65535) {
      return fail("malformed port in URL");
    }
    out.port = std::string(port);
  }
  return out;
}

}  // namespace lumirel
