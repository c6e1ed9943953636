// test-labels: network
#include "platform/net/https_client.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "common/log.h"
#include "support/radio_server.h"

namespace lumirel {
namespace {

using namespace std::chrono_literals;
using testing_support::RadioServer;

// Starts a fresh test server for each test. client() trusts the server's own authority file unless
// another file is passed, and sets no authority file at all when trust_server is false.
class HttpsClientTest : public ::testing::Test {
 protected:
  // ASSERT inside SetUp ends the test when the server cannot start.
  void SetUp() override { ASSERT_TRUE(server_.start()); }

  std::string url(std::string_view path) const { return "https://" + server_.address() + std::string(path); }

  HttpsClient client(std::optional<std::string> ca_file = std::nullopt, bool trust_server = true) {
    HttpsClientOptions options;
    options.connect_timeout = 10s;
    if (trust_server) options.ca_file = ca_file ? *ca_file : server_.ca_file();
    auto c = HttpsClient::create(options);
    EXPECT_TRUE(c.ok());
    return std::move(c).value();
  }

  // The letters cycle in steps of 7 modulo 26, so a dropped, repeated or misordered chunk changes
  // the body.
  std::string body_of(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7) % 26);
    return s;
  }

  RadioServer server_;
};

// The server answers /x with status 203, its own reason phrase and an extra header. The lookup of
// "x-reply" finds "X-Reply", so header names match regardless of case.
TEST_F(HttpsClientTest, SendsHeadersAndBasicAuthAndReadsStatusReasonAndBody) {
  server_.script({{"match", "/x"}, {"status", 203}, {"reason", "Fine Anyway"}, {"body", "hello"},
                  {"headers", {{"X-Reply", "yes"}}}});
  log::ScopedCapture capture;
  auto c = client();
  HttpsRequest request{url("/x?a=1"), {{"x-ovr-lumirel", "1"}}, BasicAuth{"ovr", "s3cret"}, 20s};
  auto response = c.get(request);
  ASSERT_TRUE(response.ok()) << response.error();
  EXPECT_EQ(response->status(), 203);
  EXPECT_EQ(response->head().reason, "Fine Anyway");
  EXPECT_EQ(response->head().header("x-reply"), "yes");
  auto body = response->read_all(20s);
  ASSERT_TRUE(body.ok()) << body.error();
  EXPECT_EQ(*body, "hello");

  // The server's record shows the query string kept in the target, the extra header passed through
  // and the credentials sent as a Basic authorization header.
  auto seen = server_.requests("/x");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0]["target"], "/x?a=1");
  EXPECT_EQ(RadioServer::header(seen[0], "x-ovr-lumirel"), "1");
  EXPECT_EQ(RadioServer::header(seen[0], "authorization"), "Basic b3ZyOnMzY3JldA==");  // ovr:s3cret
  // A successful request logs nothing.
  EXPECT_TRUE(capture.lines().empty());
}

TEST_F(HttpsClientTest, RefusesWhatItMustNotFetch) {
  auto c = client();
  struct Case {
    const char* name;
    std::string url;
    std::vector<HttpHeader> headers;
  };
  // Each case must fail before any connection is made: the server records no request at all. The
  // error text must not echo the password from the URL.
  const Case cases[] = {
      {"plain http", "http://" + server_.address() + "/x", {}},
      {"other scheme", "ftp://" + server_.address() + "/x", {}},
      {"credentials in the URL", "https://ovr:pw@" + server_.address() + "/x", {}},
      {"address joined to a path that names another host", "https://" + server_.address() + "@other.example/x", {}},
      {"not a URL", "https://", {}},
      {"header injection", url("/x"), {{"x-a", "1\r\nx-b: 2"}}},
      {"header name with a colon", url("/x"), {{"x-a:", "1"}}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    auto r = c.get(HttpsRequest{k.url, k.headers, std::nullopt, 20s});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().find("pw"), std::string::npos) << r.error();
  }
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(HttpsClientTest, CertificateChecksStayOn) {
  // Without the test authority the system store does not know the server.
  auto untrusting = client(std::nullopt, false);
  auto r = untrusting.get(HttpsRequest{url("/x"), {}, std::nullopt, 20s});
  ASSERT_FALSE(r.ok());
  EXPECT_FALSE(r.error().empty());

  // A certificate from the trusted authority but for another name fails the host check.
  RadioServer wrong_name;
  // This server's certificate names another host. Its empty request list shows the failure came
  // before any request was sent.
  ASSERT_TRUE(wrong_name.start({{"DNS:wrong.example"}}));
  auto c = client(wrong_name.ca_file());
  auto w = c.get(HttpsRequest{"https://" + wrong_name.address() + "/x", {}, std::nullopt, 20s});
  ASSERT_FALSE(w.ok());
  EXPECT_TRUE(wrong_name.requests().empty());
}

TEST_F(HttpsClientTest, FollowsNoRedirectAndIgnoresProxyEnvironment) {
  // A proxy from the environment would make every request fail: nothing listens there.
  ::setenv("https_proxy", "http://127.0.0.1:9", 1);
  ::setenv("HTTPS_PROXY", "http://127.0.0.1:9", 1);
  ::setenv("ALL_PROXY", "http://127.0.0.1:9", 1);
  // The proxy variables are set before the client is created and unset after the request. A 302
  // comes back as the response itself, body included, and /to is never asked for.
  server_.script({{"match", "/from"}, {"status", 302}, {"headers", {{"Location", url("/to")}}}, {"body", "moved"}});
  auto c = client();
  auto r = c.get(HttpsRequest{url("/from"), {}, std::nullopt, 20s});
  ::unsetenv("https_proxy");
  ::unsetenv("HTTPS_PROXY");
  ::unsetenv("ALL_PROXY");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->status(), 302);
  EXPECT_EQ(r->read_all(20s).value(), "moved");
  EXPECT_TRUE(server_.requests("/to").empty());
}

TEST_F(HttpsClientTest, StreamsPacedBodiesAndReusesTheConnection) {
  std::string body = body_of(100000);
  // A 100000-byte body is sent in 10000-byte chunks 5 ms apart. It must arrive whole and in more
  // than one chunk, and a read after the end must report end again.
  server_.script({{"match", "/paced"}, {"body", body}, {"chunk_bytes", 10000}, {"pace_ms", 5}});
  auto c = client();
  std::string got;
  int chunks = 0;
  {
    auto r = c.get(HttpsRequest{url("/paced"), {}, std::nullopt, 20s});
    ASSERT_TRUE(r.ok()) << r.error();
    for (;;) {
      BodyChunk chunk = r->next_chunk(10s);
      if (chunk.kind != BodyChunk::Kind::data) {
        EXPECT_EQ(chunk.kind, BodyChunk::Kind::end) << chunk.error;
        break;
      }
      got.append(reinterpret_cast<const char*>(chunk.bytes.data()), chunk.bytes.size());
      ++chunks;
    }
    EXPECT_EQ(r->next_chunk(1s).kind, BodyChunk::Kind::end);
  }
  EXPECT_EQ(got, body);
  EXPECT_GT(chunks, 1);

  // The next request of the same client travels on the same connection.
  auto again = c.get(HttpsRequest{url("/paced"), {}, std::nullopt, 20s});
  ASSERT_TRUE(again.ok()) << again.error();
  ASSERT_TRUE(again->read_all(10s).ok());
  auto seen = server_.requests("/paced");
  ASSERT_EQ(seen.size(), 2u);
  // The server tags each request with its connection, and both requests must share one.
  EXPECT_EQ(seen[0]["conn"], seen[1]["conn"]);
}

TEST_F(HttpsClientTest, StallsTimeOutAndStopsAndDroppingClosesTheConnection) {
  std::string body = body_of(50000);
  // The server sends 20000 bytes of the body and then stops sending.
  server_.script({{"match", "/stall"}, {"body", body}, {"stall_after", 20000}});
  auto c = client();
  auto r = c.get(HttpsRequest{url("/stall"), {}, std::nullopt, 20s});
  ASSERT_TRUE(r.ok()) << r.error();
  // Everything before the stall, however slowly a loaded machine passes it on; then
  // the stall itself, where a short wait times out.
  std::size_t received = 0;
  while (received < 20000) {
    BodyChunk chunk = r->next_chunk(20s);
    ASSERT_EQ(chunk.kind, BodyChunk::Kind::data) << chunk.error;
    received += chunk.bytes.size();
  }
  EXPECT_EQ(received, 20000u);
  // With no data coming, a 500 ms wait ends as timed_out.
  EXPECT_EQ(r->next_chunk(500ms).kind, BodyChunk::Kind::timed_out);

  // A stop reaches the stalled transfer long before its own wait would end.
  bool stop_now = true;
  // The stop predicate is already true, so the read returns stopped instead of waiting 600 s.
  EXPECT_EQ(r->next_chunk(600s, [&] { return stop_now; }).kind, BodyChunk::Kind::stopped);

  // Another request is refused while this response is open; dropping it closes its
  // connection, which the server sees.
  EXPECT_FALSE(c.get(HttpsRequest{url("/x"), {}, std::nullopt, 20s}).ok());
  // Assigning a failure destroys the open response. Only then does the server see its connection
  // closed and the client accept a new request.
  r = fail("dropped");
  EXPECT_TRUE(server_.wait_closed("/stall"));
  EXPECT_TRUE(c.get(HttpsRequest{url("/x"), {}, std::nullopt, 20s}).ok());
}

TEST_F(HttpsClientTest, BodyFailures) {
  std::string body = body_of(30000);
  struct Case {
    const char* name;
    nlohmann::json script;
  };
  // Both cases break the body partway through, and read_all must fail with a non-empty error
  // rather than return a short body.
  const Case cases[] = {
      {"reset mid-body", {{"body", body}, {"reset_after", 10000}}},
      {"closed before the announced length", {{"body", body}, {"close_after", 10000}}},
  };
  auto c = client();
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    auto script = k.script;
    script["match"] = "/broken";
    script["times"] = 1;
    server_.script(script);
    auto r = c.get(HttpsRequest{url("/broken"), {}, std::nullopt, 20s});
    ASSERT_TRUE(r.ok()) << r.error();
    auto all = r->read_all(10s);
    ASSERT_FALSE(all.ok());
    EXPECT_FALSE(all.error().empty());
  }
  server_.script({{"match", "/big"}, {"body", body}});
  auto big = c.get(HttpsRequest{url("/big"), {}, std::nullopt, 20s});
  ASSERT_TRUE(big.ok());
  // With 1000 as its third argument, read_all of the 30000-byte body must fail.
  EXPECT_FALSE(big->read_all(10s, {}, 1000).ok());
}

TEST_F(HttpsClientTest, RequestFailuresBeforeTheHead) {
  auto c = client();
  server_.script({{"match", "/silent"}, {"no_answer", true}});
  // The server never answers, so the 300 ms limit ends the request with this exact text.
  auto silent = c.get(HttpsRequest{url("/silent"), {}, std::nullopt, 300ms});
  ASSERT_FALSE(silent.ok());
  EXPECT_EQ(silent.error(), "no response within 300 ms");

  // With no time limit, a stop predicate that is already true ends the request with kHttpsStopped
  // and closes the connection.
  auto stopped = c.get(HttpsRequest{url("/silent"), {}, std::nullopt, std::nullopt}, [] { return true; });
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.error(), kHttpsStopped);
  EXPECT_TRUE(server_.wait_closed("/silent"));

  // Nothing listens on port 9 of the loopback address.
  auto refused = c.get(HttpsRequest{"https://127.0.0.1:9/x", {}, std::nullopt, 20s});
  ASSERT_FALSE(refused.ok());
  // A refused connection names the address it tried.
  EXPECT_NE(refused.error().find("127.0.0.1"), std::string::npos) << refused.error();
}

TEST(HttpsUrl, TakesApartAndRefuses) {
  // The host is lowercased, the port is read from the URL and the path keeps its query. The scheme
  // matches regardless of case, and when port and path are absent they default to 443 and "/".
  auto u = parse_https_url("https://Radio.Example:8443/api/x?page=2");
  ASSERT_TRUE(u.ok()) << u.error();
  EXPECT_EQ(u->host, "radio.example");
  EXPECT_EQ(u->port, 8443);
  EXPECT_EQ(u->path, "/api/x?page=2");
  auto d = parse_https_url("HTTPS://radio.example");
  ASSERT_TRUE(d.ok()) << d.error();
  EXPECT_EQ(d->port, 443);
  EXPECT_EQ(d->path, "/");
  // Refused here are a non-https scheme, credentials before the host, an empty host and a missing
  // scheme.
  for (const char* bad : {"http://radio.example/", "https://radio.example@other.example/x", "https://:1/x", "radio.example/x"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_https_url(bad).ok());
  }
  // The library reads a C string: a NUL would hide the rest, here the real host. No
  // control character has a place in a URL.
  using namespace std::string_literals;
  // Each of these is refused with the same control-character message, whether it holds NUL, CR and
  // LF, DEL or TAB.
  for (const std::string& hidden : {"https://radio.example\0@evil.example/x"s, "https://radio.example/a\0b"s,
                                    "https://radio.example/a\r\nHost: evil.example"s, "https://radio.example/\x7f"s,
                                    "https://radio.example/a\tb"s}) {
    SCOPED_TRACE(hidden);
    auto r = parse_https_url(hidden);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "refused URL: it holds a control character");
  }
}

TEST(HttpsUrl, RadioAddressIsAHostAndPortOnly) {
  // The host is compared regardless of case and the port exactly, so a URL without a port (443)
  // does not match 8443.
  auto origin = parse_radio_address("Radio.Example:8443");
  ASSERT_TRUE(origin.ok()) << origin.error();
  struct Case {
    const char* url;
    bool same;
  };
  const Case cases[] = {
      {"https://radio.example:8443/media/a.flac", true},
      {"https://RADIO.example:8443/x?y=1", true},
      {"https://radio.example/media/a.flac", false},
      {"https://radio.example:8444/media/a.flac", false},
      {"https://other.example:8443/x", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto u = parse_https_url(c.url);
    ASSERT_TRUE(u.ok()) << u.error();
    EXPECT_EQ(same_origin(*u, *origin), c.same);
  }
  EXPECT_EQ(parse_radio_address("radio.example")->port, 443);
  // A bracketed IPv6 literal is stored without its brackets.
  EXPECT_EQ(parse_radio_address("[::1]:8443")->host, "::1");
  using namespace std::string_literals;
  // Refused addresses include an empty string, a path, credentials, a query, a port over 65535, a
  // space, an embedded or trailing NUL, a newline and DEL.
  for (const std::string& bad : {""s, "radio.example/x"s, "user@radio.example"s, "radio.example?x"s,
                                 "radio.example:99999"s, "radio example"s, "radio.example\0evil"s,
                                 "radio.example:8443\0"s, "radio.example\n"s, "radio.example\x7f"s}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_radio_address(bad).ok());
  }
}

}  // namespace
}  // namespace lumirel
