// test-labels: concurrency, network
// A response whose head arrived on one thread is read and stopped on another, as the
// live stream and the download workers do.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "platform/net/https_client.h"
#include "platform/threads/thread.h"
#include "support/radio_server.h"

namespace lumirel {
namespace {

using namespace std::chrono_literals;
using testing_support::RadioServer;

TEST(HttpsClientThreads, AWorkerReadsTheBodyUntilAnotherThreadStopsIt) {
  RadioServer server;
  ASSERT_TRUE(server.start());
  server.script({{"match", "/live"}, {"body", std::string(40000, 'x')}, {"stall_after", 30000}});

  auto client = HttpsClient::create({10s, 10s, server.ca_file()});
  ASSERT_TRUE(client.ok()) << client.error();
  auto response = client->get({"https://" + server.address() + "/live", {}, std::nullopt, 10s});
  ASSERT_TRUE(response.ok()) << response.error();
  client = fail("dropped");  // the response lives on without its client

  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::condition_variable cv;
  std::size_t received = 0;
  BodyChunk::Kind last = BodyChunk::Kind::data;
  auto body = std::make_shared<HttpsResponse>(std::move(response).value());
  auto worker = spawn_thread("test-body", [&, body]() {
    for (;;) {
      BodyChunk chunk = body->next_chunk(600s, [&] { return stop.load(); });
      std::lock_guard lock(mutex);
      last = chunk.kind;
      if (chunk.kind != BodyChunk::Kind::data) break;
      received += chunk.bytes.size();
      cv.notify_all();
    }
    cv.notify_all();
  });
  body.reset();  // the worker holds the only handle
  ASSERT_TRUE(worker.ok()) << worker.error();
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(cv.wait_for(lock, 20s, [&] { return received == 30000; }));
  }
  stop.store(true);
  ASSERT_TRUE(worker->join_for(20000ms));
  EXPECT_EQ(last, BodyChunk::Kind::stopped);
  EXPECT_TRUE(server.wait_closed("/live"));
}

}  // namespace
}  // namespace lumirel
