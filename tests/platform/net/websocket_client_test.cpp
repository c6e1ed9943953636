// test-labels: concurrency
#include "platform/net/websocket_client.h"

#include <gtest/gtest.h>

#include <future>
#include <stop_token>
#include <string>

#include "platform/threads/thread.h"
#include "support/radio_server.h"

namespace lumirel {
namespace {

using nlohmann::json;
using testing_support::RadioServer;
using testing_support::RadioServerOptions;

const std::string kSubscription = R"({"subs":{"station:orvanta_lumirel":{"recover":true}}})";

class WebSocketClientTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.start()); }

  void scripts(json list) { server_.nowplaying_scripts(std::move(list)); }
  json wait(const std::string& field, int at_least, int at_most = -1) {
    return server_.nowplaying_wait(field, at_least, at_most);
  }
  WebSocketTarget target(const std::string& host = "127.0.0.1") {
    WebSocketTarget t;
    t.url = "wss://" + host + ":" + std::to_string(server_.port()) + "/api/live/nowplaying/websocket";
    t.ca_file = server_.ca_file();
    return t;
  }

  RadioServer server_;
  std::shared_ptr<WebSocketClient> client_ = make_beast_websocket_client();
};

TEST_F(WebSocketClientTest, SurfacesTextBinaryAndCloseAndAnswersPings) {
  scripts(json::array({{{"steps", json::array({{{"text", "hello"}},
                                               {{"binary", "00ff10"}},
                                               {{"ping", "p"}},
                                               {{"await_pong", true}},
                                               {{"text", "after ping"}},
                                               {{"close", 4001}, {"reason", "bye"}}})}}}));
  for (const std::string host : {"127.0.0.1", "localhost"}) {  // an address, and a name sent by SNI
    SCOPED_TRACE(host);
    std::stop_source stop;
    auto conn = client_->connect(target(host), stop.get_token());
    ASSERT_TRUE(conn.ok()) << conn.error();
    ASSERT_TRUE((*conn)->send_text(kSubscription).ok());

    using Kind = WebSocketMessage::Kind;
    std::vector<std::pair<Kind, std::string>> got;
    std::uint16_t close_code = 0;
    for (;;) {
      auto m = (*conn)->receive();
      ASSERT_TRUE(m.ok()) << m.error();
      if (!m->has_value()) break;
      got.emplace_back((*m)->kind, (*m)->payload);
      if ((*m)->kind == Kind::close) close_code = (*m)->close_code;
    }
    const std::vector<std::pair<Kind, std::string>> expected = {
        {Kind::text, "hello"}, {Kind::binary, std::string("\x00\xff\x10", 3)}, {Kind::text, "after ping"},
        {Kind::close, "bye"}};
    EXPECT_EQ(got, expected);
    EXPECT_EQ(close_code, 4001);
  }
  json report = wait("endings", 2);
  EXPECT_EQ(report["pongs"], 2);
  EXPECT_EQ(report["subscriptions"], json::array({kSubscription, kSubscription}));
  EXPECT_EQ(report["endings"], json::array({"server-close", "server-close"}));
}

TEST_F(WebSocketClientTest, ReportsEveryWayAConnectionCanFail) {
  scripts(json::array({{{"refuse", 403}},
                       {{"steps", json::array({{{"drop", true}}})}},
                       {{"steps", json::array({{{"text", std::string(3000, 'x')}}})}}}));
  std::stop_source stop;

  auto refused = client_->connect(target(), stop.get_token());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "upgrade refused: 403 Forbidden");

  auto dropped = client_->connect(target(), stop.get_token());
  ASSERT_TRUE(dropped.ok()) << dropped.error();
  ASSERT_TRUE((*dropped)->send_text(kSubscription).ok());
  auto after_drop = (*dropped)->receive();
  ASSERT_FALSE(after_drop.ok());
  EXPECT_EQ(after_drop.error(), "connection closed without a closing handshake");

  WebSocketTarget small = target();
  small.max_message_bytes = 2048;
  auto capped = client_->connect(small, stop.get_token());
  ASSERT_TRUE(capped.ok()) << capped.error();
  ASSERT_TRUE((*capped)->send_text(kSubscription).ok());
  auto too_big = (*capped)->receive();
  ASSERT_FALSE(too_big.ok());
  EXPECT_NE(too_big.error().find("receive: "), std::string::npos) << too_big.error();

  struct Case {
    const char* name;
    std::string url;
    std::optional<std::string> ca_file;
    std::string error_part;
  } cases[] = {
      {"nobody listening", "wss://127.0.0.1:1/x", server_.ca_file(), "connect to 127.0.0.1:1: "},
      {"not a wss URL", "https://127.0.0.1/x", server_.ca_file(), "not a wss:// URL"},
      {"an authority the client does not trust", target().url, std::nullopt, "certificate verify failed"},
      {"a CA file that is not there", target().url, "/nonexistent/ca.pem", "cannot load CA file /nonexistent/ca.pem"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WebSocketTarget t;
    t.url = c.url;
    t.ca_file = c.ca_file;
    auto r = client_->connect(t, stop.get_token());
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find(c.error_part), std::string::npos) << r.error();
  }
}

TEST(WebSocketClientNames, ChecksTheCertificateNameAgainstTheHost) {
  RadioServer server;
  RadioServerOptions options;
  options.cert_names = {"DNS:radio.example"};  // names neither 127.0.0.1 nor localhost
  ASSERT_TRUE(server.start(options));
  auto client = make_beast_websocket_client();
  for (const std::string host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    WebSocketTarget t;
    t.url = "wss://" + host + ":" + std::to_string(server.port()) + "/api/live/nowplaying/websocket";
    t.ca_file = server.ca_file();
    auto r = client->connect(t, std::stop_source().get_token());
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find("certificate verify failed"), std::string::npos) << r.error();
  }
}

TEST_F(WebSocketClientTest, AStopFromAnotherThreadEndsConnectAndReceive) {
  scripts(json::array({{{"silent_upgrade", true}}, {{"steps", json::array({{{"hold", true}}})}}}));
  WebSocketTarget t = target();
  t.connect_timeout = std::chrono::hours(1);  // only the stop can end the wait

  std::stop_source connect_stop;
  std::promise<std::string> connect_result;
  auto connecting = spawn_thread("Connect", [&] {
    auto r = client_->connect(t, connect_stop.get_token());
    connect_result.set_value(r.ok() ? "connected" : r.error());
  });
  ASSERT_TRUE(connecting.ok());
  wait("accepted", 1);  // the upgrade request is in; no answer will come
  connect_stop.request_stop();
  auto connect_future = connect_result.get_future();
  ASSERT_EQ(connect_future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(connect_future.get(), "cancelled");
  connecting->join();

  std::stop_source read_stop;
  auto conn = client_->connect(t, read_stop.get_token());
  ASSERT_TRUE(conn.ok()) << conn.error();
  ASSERT_TRUE((*conn)->send_text(kSubscription).ok());
  wait("subscriptions", 1);
  std::promise<std::string> read_result;
  auto reading = spawn_thread("Receive", [&] {
    auto r = (*conn)->receive();
    read_result.set_value(r.ok() ? "message" : r.error());
  });
  ASSERT_TRUE(reading.ok());
  read_stop.request_stop();
  auto read_future = read_result.get_future();
  ASSERT_EQ(read_future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(read_future.get(), "cancelled");
  reading->join();
  EXPECT_FALSE((*conn)->send_text("late").ok());
  conn->reset();
  wait("open", 0, 0);  // the server saw both connections go
}

TEST(WebSocketUrl, ParseTable) {
  struct Case {
    const char* url;
    const char* host;  // nullptr: fails
    const char* port;
    const char* path;
  } cases[] = {
      {"wss://radio.example/api/x", "radio.example", "443", "/api/x"},
      {"wss://radio.example:8443/api/x?a=1", "radio.example", "8443", "/api/x?a=1"},
      {"wss://127.0.0.1:9", "127.0.0.1", "9", "/"},
      {"wss://[::1]:8443/p", "::1", "8443", "/p"},
      {"wss://[::1]/p", "::1", "443", "/p"},
      {"ws://radio.example/p", nullptr, "", ""},
      {"wss://:80/p", nullptr, "", ""},
      {"wss://radio.example:/p", nullptr, "", ""},
      {"wss://radio.example:0/p", nullptr, "", ""},
      {"wss://radio.example:65536/p", nullptr, "", ""},
      {"wss://radio.example:8x/p", nullptr, "", ""},
      {"wss://user:secret@radio.example/p", nullptr, "", ""},
      {"wss://[::1/p", nullptr, "", ""},
      {"wss://radio.example/p\r\nHost: evil.example", nullptr, "", ""},
  };
  // A NUL would end the host as the TLS library reads it.
  EXPECT_FALSE(parse_websocket_url(std::string("wss://radio.example\0.evil.example/p", 35)).ok());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto r = parse_websocket_url(c.url);
    if (!c.host) {
      EXPECT_FALSE(r.ok());
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->host, c.host);
    EXPECT_EQ(r->port, c.port);
    EXPECT_EQ(r->path, c.path);
  }
}

}  // namespace
}  // namespace lumirel
