// test-labels: concurrency
// The feed against the stand-in radio server, over real TLS and WebSocket.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "common/log.h"
#include "metadata/now_playing_feed.h"
#include "metadata/now_playing_task.h"
#include "platform/threads/clock.h"
#include "support/radio_server.h"
#include "support/recording_event_sink.h"

namespace lumirel {
namespace {

using nlohmann::json;
using testing_support::RadioServer;
using testing_support::RecordingEventSink;

// The subscription text the server is expected to record for every connection that reaches the
// subscribe step.
const std::string kSubscription = R"({"subs":{"station:orvanta_lumirel":{"recover":true}}})";

// Publication on the subscribed channel. Artist and title are spliced in unescaped.
std::string live_pub(const std::string& artist, const std::string& title) {
  return R"({"pub":{"channel":"station:orvanta_lumirel","data":{"np":{"now_playing":{"song":{"artist":")" + artist +
         R"(","title":")" + title + R"("}}}}}})";
}

// One server script step that sends the given text frame.
json text_step(const std::string& t) { return {{"text", t}}; }

// On its first pause it aborts the task it belongs to, so a test can see the pause end.
class AbortingClock : public ManualClock {
 public:
  // Counts the pause first, then spins until the test has stored the task pointer, because the
  // pause can begin before start_now_playing_task has even returned to the test. exchange lets
  // only one call perform the abort.
  void sleep_for(duration d) override {
    ManualClock::sleep_for(d);
    NowPlayingTask* task;
    while ((task = task_.load()) == nullptr) std::this_thread::yield();  // set just after the start
    if (!aborted_.exchange(true)) task->abort();
  }
  // Written by the test once start returns, and read inside sleep_for as the task pauses, hence
  // the atomic.
  std::atomic<NowPlayingTask*> task_{nullptr};
  std::atomic<bool> aborted_{false};
};

class NowPlayingLiveTest : public ::testing::Test {
 protected:
  // The server must be listening before a context can be built from its settings.
  void SetUp() override { ASSERT_TRUE(server_.start()); }

  // Gives the server one script per connection it accepts, in order.
  void scripts(json list) { server_.nowplaying_scripts(std::move(list)); }
  // Returns the server's now-playing report once field is within the bounds. After an abort, the
  // tests pass ("open", 0, 0) before they read final counts.
  json wait(const std::string& field, int at_least, int at_most = -1) {
    return server_.nowplaying_wait(field, at_least, at_most);
  }
  // Builds the real context from the server's settings with a real WebSocket client. It then puts
  // in the test's clock, so pauses are counted, and the fixture's slot, so the song can be read
  // back.
  NowPlayingContext context(Clock& clock) {
    NowPlayingContext ctx = now_playing_context(server_.settings("secret"), make_beast_websocket_client(), events_);
    ctx.clock = &clock;
    ctx.slot = &slot_;
    return ctx;
  }
  // Waits (by condition) for a line to be captured.
  bool wait_line(const log::ScopedCapture& capture, const std::string& line) {
    // A 20 s real-time deadline, separate from any ManualClock, so a line that never appears fails
    // the test instead of hanging it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!capture.contains(line)) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::yield();
    }
    return true;
  }

  RadioServer server_;
  // Shared by every context the fixture builds, so event counts span all of a test's connections.
  std::shared_ptr<RecordingEventSink> events_ = std::make_shared<RecordingEventSink>();
  NowPlayingSlot slot_;
};

// The four scripted connections end by server close, TCP drop and refused upgrade; the fourth ends
// when the client goes away after abort. Each of the first three must be followed by a new
// connection.
TEST_F(NowPlayingLiveTest, ServerCloseTcpDropAndRefusedUpgradeEachLeadToAReconnect) {
  scripts(json::array({
      {{"steps", json::array({text_step(live_pub("A", "1")), {{"close", 1000}, {"reason", "bye"}}})}},
      {{"steps", json::array({text_step(live_pub("A", "1")), {{"drop", true}}})}},
      {{"refuse", 403}},
      {{"steps", json::array({text_step(live_pub("B", "2")), {{"hold", true}}})}},
  }));
  log::ScopedCapture capture;
  ManualClock clock;  // pauses pass at once, but count
  auto task = start_now_playing_task(context(clock));
  ASSERT_TRUE(task.ok()) << task.error();
  // The last script's song line shows that all three reconnects have happened.
  ASSERT_TRUE(wait_line(capture, "[Metadata] B \u2014 2"));
  task->abort();
  ASSERT_TRUE(task->wait_for(std::chrono::seconds(30)));
  // Waits until the server sees no connection open before its counts are read.
  json report = wait("open", 0, 0);

  EXPECT_EQ(report["accepted"], 4);
  // Three subscriptions for four accepted connections, because the refused upgrade never reached
  // the subscribe step.
  EXPECT_EQ(report["subscriptions"], json::array({kSubscription, kSubscription, kSubscription}));
  EXPECT_EQ(report["endings"], json::array({"server-close", "drop", "refused", "client-gone"}));
  const std::vector<log::Line> expected = {
      {log::Stream::out, "[Metadata] Connected to orvanta_lumirel"},
      {log::Stream::out, "[Metadata] A \u2014 1"},
      {log::Stream::out, "[Metadata] WebSocket closed, reconnecting..."},
      {log::Stream::out, "[Metadata] Connected to orvanta_lumirel"},
      {log::Stream::out, "[Metadata] A \u2014 1"},  // a new connection reports again
      {log::Stream::err, "[Metadata] WebSocket error: connection closed without a closing handshake"},
      {log::Stream::out, "[Metadata] WebSocket closed, reconnecting..."},
      {log::Stream::err,
       "[Metadata] Error: WebSocket connect failed: upgrade refused: 403 Forbidden, reconnecting in 5s..."},
      {log::Stream::out, "[Metadata] Connected to orvanta_lumirel"},
      {log::Stream::out, "[Metadata] B \u2014 2"},
  };
  EXPECT_EQ(capture.lines(), expected);
  // Three 5 s pauses, one after each ending that led to a reconnect. Only the refused upgrade
  // names the pause in its log line.
  EXPECT_EQ(clock.total_slept(), 3 * Clock::duration(std::chrono::seconds(5)));
  // Three events: A, A again on the second connection, then B.
  ASSERT_EQ(events_->size(), 3u);
  EXPECT_EQ(events_->events().back().payload, R"({"artist":"B","title":"2"})");
  EXPECT_EQ(read_now_playing(slot_), (SongData{"B", "2"}));
}

// The server sends a binary frame, a ping it waits to see answered, unreadable text, a pub with no
// song and a frame with a duplicate pub key, and then a song. Only the song may produce an event,
// and no error line may appear.
TEST_F(NowPlayingLiveTest, BinaryPingAndMalformedFramesLeaveTheConnectionUp) {
  scripts(json::array({{{"steps", json::array({{{"binary", "7b7d"}},
                                               {{"ping", "are you there"}},
                                               {{"await_pong", true}},
                                               text_step("{not json"),
                                               text_step(R"({"pub":{}})"),
                                               text_step(R"({"pub":{"data":{}},"pub":{"data":{}}})"),
                                               text_step(live_pub("C", "3")),
                                               {{"hold", true}}})}}}));
  log::ScopedCapture capture;
  ManualClock clock;
  auto task = start_now_playing_task(context(clock));
  ASSERT_TRUE(task.ok()) << task.error();
  ASSERT_TRUE(wait_line(capture, "[Metadata] C \u2014 3"));
  // At least one pong must reach the server, so pings are answered while the feed reads.
  json report = wait("pongs", 1);
  EXPECT_EQ(report["accepted"], 1);
  // Still the single connection: none of the odd frames closed it.
  EXPECT_EQ(report["open"], 1);
  EXPECT_TRUE(capture.err_lines().empty());
  task->abort();
  ASSERT_TRUE(task->wait_for(std::chrono::seconds(30)));
  wait("open", 0, 0);
  EXPECT_EQ(events_->size(), 1u);
}

// Abort must end the task whether it is stuck in the opening handshake or reading a held
// connection. No error line, no pause and no second connection may follow.
TEST_F(NowPlayingLiveTest, AbortEndsTheTaskWhileConnectingOrReading) {
  struct Case {
    const char* name;
    json script;
    std::string field;  // the server's sign that the feed now waits
  } cases[] = {
      {"during the opening handshake", {{"silent_upgrade", true}}, "accepted"},
      {"while reading", {{"steps", json::array({{{"hold", true}}})}}, "subscriptions"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    scripts(json::array({c.script}));
    log::ScopedCapture capture;
    ManualClock clock;
    auto task = start_now_playing_task(context(clock));
    ASSERT_TRUE(task.ok()) << task.error();
    // Abort only once the server shows that the feed waits at this stage.
    wait(c.field, 1);
    task->abort();
    ASSERT_TRUE(task->wait_for(std::chrono::seconds(30)));
    json report = wait("open", 0, 0);
    EXPECT_EQ(report["accepted"], 1);  // no further attempt after the abort
    EXPECT_TRUE(capture.err_lines().empty());
    // The abort skips the reconnect pause entirely.
    EXPECT_EQ(clock.total_slept(), Clock::duration::zero());
  }
}

// A route that dies without a close (nothing arrives any more, not even a pong) was
// never noticed and the title stayed stale until the stream was stopped. The feed pings
// after half its idle bound, gives the connection up at its end, and reconnects.
TEST_F(NowPlayingLiveTest, AConnectionThatFallsSilentIsGivenUpAndTheFeedReconnects) {
  scripts(json::array({
      {{"steps", json::array({text_step(live_pub("A", "1")), {{"mute", true}}})}},
      {{"steps", json::array({text_step(live_pub("B", "2")), {{"hold", true}}})}},
  }));
  log::ScopedCapture capture;
  ManualClock clock;
  NowPlayingContext ctx = context(clock);
  // With a 1000 ms bound, the muted first connection is expected to be given up and logged with
  // that figure in ms.
  ctx.idle_timeout = std::chrono::milliseconds(1000);
  auto task = start_now_playing_task(ctx);
  ASSERT_TRUE(task.ok()) << task.error();
  ASSERT_TRUE(wait_line(capture, "[Metadata] B \u2014 2")) << "the silent connection was never given up";
  task->abort();
  ASSERT_TRUE(task->wait_for(std::chrono::seconds(30)));
  json report = wait("open", 0, 0);
  EXPECT_EQ(report["accepted"], 2);
  // The server records the muted connection as ending because the client left, not because the
  // server closed it.
  EXPECT_EQ(report["endings"][0], "muted-client-gone");
  EXPECT_GE(report["client_pings"], 1) << "a ping went out before the connection was given up";
  EXPECT_EQ(capture.err_lines(),
            std::vector<std::string>{"[Metadata] WebSocket error: connection idle: nothing received for 1000 ms"});
  EXPECT_EQ(read_now_playing(slot_), (SongData{"B", "2"}));
}

// A quiet connection whose server answers the pings stays up past many idle bounds.
TEST_F(NowPlayingLiveTest, AQuietConnectionThatAnswersPingsStaysUp) {
  scripts(json::array({{{"steps", json::array({text_step(live_pub("C", "3")), {{"hold", true}}})}}}));
  log::ScopedCapture capture;
  ManualClock clock;
  NowPlayingContext ctx = context(clock);
  // Long enough that a loaded machine's answer to a ping still comes in time.
  ctx.idle_timeout = std::chrono::milliseconds(4000);
  auto task = start_now_playing_task(ctx);
  ASSERT_TRUE(task.ok()) << task.error();
  ASSERT_TRUE(wait_line(capture, "[Metadata] C \u2014 3"));
  // Waits for three client pings, so the connection must outlive several idle bounds in the
  // meantime.
  json report = wait("client_pings", 3);
  EXPECT_TRUE(report["reached"].get<bool>());
  EXPECT_EQ(report["accepted"], 1);
  // Still the one connection: the answered pings kept it up.
  EXPECT_EQ(report["open"], 1);
  EXPECT_TRUE(capture.err_lines().empty());
  task->abort();
  ASSERT_TRUE(task->wait_for(std::chrono::seconds(30)));
}

// A refused upgrade leads to the 5 s pause, where the AbortingClock aborts the task.
TEST_F(NowPlayingLiveTest, AbortEndsTheTaskDuringItsPause) {
  scripts(json::array({{{"refuse", 503}}}));
  log::ScopedCapture capture;
  AbortingClock clock;
  auto task = start_now_playing_task(context(clock));
  ASSERT_TRUE(task.ok()) << task.error();
  // &*task reaches the NowPlayingTask held inside the Result. sleep_for spins until this store has
  // happened.
  clock.task_.store(&*task);
  ASSERT_TRUE(task->wait_for(std::chrono::seconds(30)));
  EXPECT_TRUE(clock.aborted_.load());
  EXPECT_LT(clock.total_slept(), Clock::duration(std::chrono::seconds(1)));  // cut short, not 5 s
  // Only the refused attempt was made, because the abort during the pause stopped any retry.
  EXPECT_EQ(server_.command({{"cmd", "nowplaying_report"}})["accepted"], 1);
}

}  // namespace
}  // namespace lumirel
