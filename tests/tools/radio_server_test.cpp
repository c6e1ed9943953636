// test-labels: network
// The stand-in radio server's generated tracks and its connection records, which the
// playback tests rely on.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

#include "platform/net/https_client.h"
#include "support/radio_server.h"
#include "support/temp_dir.h"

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
  // Each path is paired with the four bytes its body must start with, so the extension decides the
  // container the server generates.
  const Case cases[] = {{"/media/a.flac", "fLaC"}, {"/media/b.wav", "RIFF"}};
  // One client serves every request, so the records below must show a single connection carrying
  // three requests: both tracks and the 404.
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
    // The body length must match the byte count the server reported when it made the track.
    EXPECT_EQ(body->size(), made["bytes"].get<std::size_t>());
    EXPECT_EQ(body->substr(0, 4), c.magic);
  }
  auto missing = client->get({"https://" + server.address() + "/media/none.flac", {}, std::nullopt, 10s});
  ASSERT_TRUE(missing.ok());
  EXPECT_EQ(missing->status(), 404);
  // Replacing the response and the client with failures drops them, which closes the connection so
  // the server can record "client closed".
  missing = fail("dropped");
  client = fail("dropped");

  ASSERT_TRUE(server.wait_closed("/media/a.flac"));
  auto connections = server.records()["connections"];
  ASSERT_EQ(connections.size(), 1u);  // one client, one connection
  EXPECT_EQ(connections[0]["requests"], 3);
  EXPECT_EQ(connections[0]["end"], "client closed");
  EXPECT_FALSE(connections[0]["closed_ms"].is_null());
}

// The demo keeps its station's address between runs: the port of the file again, a
// free one when another program holds it (and that one kept from then on).
TEST(RadioServer, APortFileKeepsThePortWhileItIsFree) {
  testing_support::TempDir dir;
  const std::string file = dir.file("port").string();
  testing_support::RadioServerOptions with_file;
  with_file.port_file = file;
  // Reads the port the file holds, or 0 when the file is missing or does not start with a number.
  const auto kept = [&] {
    std::ifstream in(file);
    int port = 0;
    in >> port;
    return port;
  };
  std::uint16_t first = 0;
  {
    RadioServer server;
    ASSERT_TRUE(server.start(with_file));
    first = server.port();
    EXPECT_EQ(kept(), first);
  }
  {
    RadioServer server;
    ASSERT_TRUE(server.start(with_file));
    EXPECT_EQ(server.port(), first) << "the same port at the next start";
  }

  // Another program listens there now.
  const int other = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(other, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(first);
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Holding the first port on loopback forces the third start to choose another port.
  ASSERT_EQ(::bind(other, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  ASSERT_EQ(::listen(other, 1), 0);
  RadioServer server;
  ASSERT_TRUE(server.start(with_file));
  EXPECT_NE(server.port(), first);
  // The port file now holds the new port, so later starts keep it.
  EXPECT_EQ(kept(), server.port());
  auto client = HttpsClient::create({10s, std::nullopt, server.ca_file()});
  ASSERT_TRUE(client.ok());
  // A 404 answer from the new port shows the server really listens there.
  auto missing = client->get({"https://" + server.address() + "/media/none.flac", {}, std::nullopt, 10s});
  ASSERT_TRUE(missing.ok()) << missing.error();
  EXPECT_EQ(missing->status(), 404);
  ::close(other);
}

}  // namespace
}  // namespace lumirel
