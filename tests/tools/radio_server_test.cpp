// test-labels: network
// The stand-in radio server's generated tracks and its connection records, which the
// playback tests rely on.

#include <gtest/gtest.h>

#include "platform/net/https_client.h"
#include "support/radio_server.h"

namespace lumirel {
namespace {

using namespace std::chrono_literals;
using testing_support::RadioServer;

TEST(RadioServer, ServesGeneratedTracksAndRecordsTheirConnections) {
  RadioServer server;
  ASSERT_TRUE(server.start());
  struct Case {
    const char* path;
    const char* magic;
  };
  const Case cases[] = {{"/media/a.flac", "fLaC"}, {"/media/b.wav", "RIFF"}};
  auto client = HttpsClient::create({10s, std::nullopt, server.ca_file()});
  ASSERT_TRUE(client.ok());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto made = server.command({{"cmd", "track"}, {"path", c.path}, {"hz", 428.7}, {"seconds", 1.0}});
    ASSERT_TRUE(made.value("ok", false));
    auto response = client->get({"https://" + server.address() + c.path, {}, std::nullopt, 10s});
    ASSERT_TRUE(response.ok()) << response.error();
    EXPECT_EQ(response->status(), 200);
    auto body = response->read_all(10s);
    ASSERT_TRUE(body.ok()) << body.error();
    EXPECT_EQ(body->size(), made["bytes"].get<std::size_t>());
    EXPECT_EQ(body->substr(0, 4), c.magic);
  }
  auto missing = client->get({"https://" + server.address() + "/media/none.flac", {}, std::nullopt, 10s});
  ASSERT_TRUE(missing.ok());
  EXPECT_EQ(missing->status(), 404);
  missing = fail("dropped");
  client = fail("dropped");

  ASSERT_TRUE(server.wait_closed("/media/a.flac"));
  auto connections = server.records()["connections"];
  ASSERT_EQ(connections.size(), 1u);  // one client, one connection
  EXPECT_EQ(connections[0]["requests"], 3);
  EXPECT_EQ(connections[0]["end"], "client closed");
  EXPECT_FALSE(connections[0]["closed_ms"].is_null());
}

}  // namespace
}  // namespace lumirel
