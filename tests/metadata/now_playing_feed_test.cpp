/*
 * Drives run_now_playing_feed against an in-process fake WebSocket client that plays one scripted
 * connection per attempt, then checks what the run leaves behind: events, log lines, the stored
 * slot, sent subscriptions, dialled URLs and total paused time. run_feed places a
 * FakeWebSocketClient, a RecordingEventSink, a ManualClock and a NowPlayingSlot in one
 * NowPlayingContext. The client requests stop on the shared stop_source once its scripts run out,
 * which is what lets the blocking feed call return. Table tests cover song-change reporting and
 * find_connect_song's channel walk. Smaller tests cover serialization, a failing event sink and
 * apply_song_change called directly.
 */
#include "metadata/now_playing_feed.h"

#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "common/log.h"
#include "platform/threads/clock.h"
#include "support/recording_event_sink.h"

namespace lumirel {
namespace {

using testing_support::RecordingEventSink;

// What one scripted connection does: fail to open, fail the subscription, or deliver
// its messages and then end as told.
struct FakeConnectionScript {
  std::string connect_error;  // non-empty: connect fails with it
  std::string send_error;     // non-empty: the subscription fails with it
  // Returned one by one by receive before the ending below. They are never read when connect_error
  // is set, because no connection is then created.
  std::vector<WebSocketMessage> messages;
  // How receive answers once the messages are used up: close yields a close frame with code 1000,
  // end_of_stream yields an empty optional, and error yields a failed Result.
  enum class End { close, end_of_stream, error } end = End::close;
};

// Builds a text frame. The trailing 0 is what the fake gives every non-close frame; only its close
// frames carry 1000.
WebSocketMessage text(std::string t) { return {WebSocketMessage::Kind::text, std::move(t), 0}; }

// Script for a connection that opens and subscribes cleanly, yields the given messages in order,
// then ends as told. By default it ends with a close frame.
FakeConnectionScript delivers(std::vector<WebSocketMessage> messages,
                              FakeConnectionScript::End end = FakeConnectionScript::End::close) {
  FakeConnectionScript s;
  s.messages = std::move(messages);
  s.end = end;
  return s;
}
// A connection that opens and subscribes but delivers nothing, so one ending can be exercised on
// its own.
FakeConnectionScript ends(FakeConnectionScript::End end) { return delivers({}, end); }
// connect returns this text as its error. The script is still consumed, so the next attempt takes
// the next script.
FakeConnectionScript connect_fails(std::string e) {
  FakeConnectionScript s;
  s.connect_error = std::move(e);
  return s;
}
// The connection opens, but sending the subscription fails with this text.
FakeConnectionScript subscribe_fails(std::string e) {
  FakeConnectionScript s;
  s.send_error = std::move(e);
  return s;
}

// Builds a publication frame for one song. Artist and title are spliced in unescaped, so they must
// not hold quotes or backslashes. Its channel is not the subscribed one, and the table below still
// expects these songs to be reported.
std::string pub(const std::string& artist, const std::string& title) {
  return R"({"pub":{"channel":"station:x","data":{"np":{"now_playing":{"song":{"artist":")" + artist +
         R"(","title":")" + title + R"("}}}}}})";
}

// Builds a connect reply whose subs hold one channel with one publication carrying the song. Table
// rows splice it together with a pub by trimming a brace with substr.
std::string connect_reply(const std::string& artist, const std::string& title) {
  return R"({"connect":{"subs":{"station:orvanta_lumirel":{"publications":[{"data":{"np":{"now_playing":{"song":{"artist":")" +
         artist + R"(","title":")" + title + R"("}}}}}]}}}})";
}

// An in-process WebSocket peer playing one script per connection; after the last one
// it stops the feed, so run_now_playing_feed returns.
class FakeWebSocketClient : public WebSocketClient {
 public:
  // Scripts are consumed front to back, one per connect call. stop_after_last may be null; running
  // out then only fails the connect.
  FakeWebSocketClient(std::vector<FakeConnectionScript> scripts, std::stop_source* stop_after_last)
      : scripts_(scripts.begin(), scripts.end()), stop_after_last_(stop_after_last) {}

  // The URL is recorded before anything else, so urls() counts every attempt, including the last
  // one that finds no scripts.
  Result<std::unique_ptr<WebSocketConnection>> connect(const WebSocketTarget& target, std::stop_token) override {
    std::lock_guard lock(mutex_);
    urls_.push_back(target.url);
    if (scripts_.empty()) {
      // Request the stop before failing, so the feed sees it when this attempt fails and ends
      // instead of retrying.
      if (stop_after_last_) stop_after_last_->request_stop();
      return fail("no more scripts");
    }
    // The script moves into the connection, which owns it from here on.
    FakeConnectionScript script = std::move(scripts_.front());
    scripts_.pop_front();
    if (!script.connect_error.empty()) return fail(script.connect_error);
    // The derived pointer is converted to unique_ptr<WebSocketConnection> so it matches the
    // Result's value type.
    return std::unique_ptr<WebSocketConnection>(std::make_unique<Connection>(std::move(script), this));
  }

  // Returns a copy taken under the lock, so the caller gets a snapshot.
  std::vector<std::string> urls() const {
    std::lock_guard lock(mutex_);
    return urls_;
  }
  std::vector<std::string> sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
  }

 private:
  class Connection : public WebSocketConnection {
   public:
    Connection(FakeConnectionScript script, FakeWebSocketClient* client)
        : script_(std::move(script)), client_(client) {}
    // The text is recorded before send_error is checked, so a failing subscription still appears
    // in sent().
    Result<void> send_text(std::string_view t) override {
      std::lock_guard lock(client_->mutex_);
      client_->sent_.emplace_back(t);
      if (!script_.send_error.empty()) return fail(script_.send_error);
      return ok();
    }
    // next_ walks through the scripted messages. After them, every further call repeats the same
    // ending, because next_ stays at the end.
    Result<std::optional<WebSocketMessage>> receive() override {
      if (next_ < script_.messages.size()) return std::optional(script_.messages[next_++]);
      switch (script_.end) {
        case FakeConnectionScript::End::close:
          return std::optional(WebSocketMessage{WebSocketMessage::Kind::close, "bye", 1000});
        case FakeConnectionScript::End::end_of_stream:
          return std::optional<WebSocketMessage>{};
        case FakeConnectionScript::End::error:
          return fail("connection closed without a closing handshake");
      }
      return fail("unreachable");
    }

   private:
    FakeConnectionScript script_;
    // Used only to append sends to the owning client's sent_ under its mutex, so the client must
    // outlive the connection.
    FakeWebSocketClient* client_;
    // Index of the next scripted message to hand out.
    std::size_t next_ = 0;
  };

  mutable std::mutex mutex_;
  std::deque<FakeConnectionScript> scripts_;
  // Not owned. In run_feed it points at that function's local stop_source, which outlives the feed
  // call.
  std::stop_source* stop_after_last_;
  std::vector<std::string> urls_;
  std::vector<std::string> sent_;
};

// Everything one feed run leaves behind, gathered after run_now_playing_feed has returned.
struct FeedRun {
  std::vector<std::string> payloads;  // "now-playing" events
  // Captured stdout lines that contain the dash separator, which only the per-song lines use.
  std::vector<std::string> song_lines;
  // What read_now_playing gives back at the end. It is empty if no song was stored.
  std::optional<SongData> slot;
  std::vector<log::Line> lines;
  std::vector<std::string> sent;
  std::vector<std::string> urls;
  // Sum of every pause the ManualClock was asked for. No real time passes.
  Clock::duration slept{};
};

// Runs the feed synchronously to its end, which comes once the fake client runs out of scripts and
// requests stop. failing_sink makes the sink report failure on emit; the next test expects the
// event to be recorded anyway.
FeedRun run_feed(std::vector<FakeConnectionScript> scripts, bool failing_sink = false) {
  log::ScopedCapture capture;
  std::stop_source stop;
  auto client = std::make_shared<FakeWebSocketClient>(std::move(scripts), &stop);
  auto events = std::make_shared<RecordingEventSink>();
  events->set_failing(failing_sink);
  ManualClock clock;
  NowPlayingSlot slot;
  NowPlayingContext ctx;
  // Address without a scheme or path. The reconnect test expects every attempt to dial it as a wss
  // URL with a fixed path.
  ctx.address = "radio.test:8443";
  ctx.websocket = client;
  ctx.events = events;
  ctx.clock = &clock;
  ctx.slot = &slot;
  run_now_playing_feed(ctx, stop.get_token());

  FeedRun out;
  // Every recorded event must be named now-playing. Its payload is the serialized song.
  for (const auto& e : events->events()) {
    EXPECT_EQ(e.name, "now-playing");
    out.payloads.push_back(e.payload);
  }
  for (const auto& line : capture.out_lines()) {
    if (line.find(" \u2014 ") != std::string::npos) out.song_lines.push_back(line);
  }
  out.slot = read_now_playing(slot);
  out.lines = capture.lines();
  out.sent = client->sent();
  out.urls = client->urls();
  out.slept = clock.total_slept();
  return out;
}

// Builds the expected payload with the same serializer, so expectations match its compact form.
std::string payload(const std::string& artist, const std::string& title) {
  return serialize_song_data(SongData{artist, title});
}

// Each row runs the feed over its scripts and compares the payloads in order. A song is expected
// to be reported only when its artist/title pair differs byte for byte from the last one on the
// same connection. Each connection starts from the empty pair.
TEST(NowPlayingFeed, SongChangeTable) {
  using Scripts = std::vector<FakeConnectionScript>;
  // A row gives the behaviour's name, one script per connection, and the payloads expected in
  // order.
  struct Case {
    const char* name;
    Scripts scripts;
    std::vector<std::string> expected;  // payloads, in order
  } cases[] = {
      {"a first empty song equals the initial pair",
       Scripts{delivers({text(pub("", "")), text(pub("A", "T"))})},
       {payload("A", "T")}},
      {"a repeat produces nothing, a return to an earlier song does",
       Scripts{delivers({text(pub("A", "T")), text(pub("A", "T")), text(pub("B", "U")), text(pub("A", "T"))})},
       {payload("A", "T"), payload("B", "U"), payload("A", "T")}},
      {"connect reply and pub in one frame report both, connect first",
       Scripts{delivers({text(R"({"pub":{"data":{"np":{"now_playing":{"song":{"artist":"B","title":"U"}}}}},)" +
                                  connect_reply("A", "T").substr(1))})},
       {payload("A", "T"), payload("B", "U")}},
      {"connect reply and pub with the same song report once",
       Scripts{delivers({text(connect_reply("A", "T").substr(0, connect_reply("A", "T").size() - 1) + "," +
                                  pub("A", "T").substr(1))})},
       {payload("A", "T")}},
      {"the same song after a reconnect is reported again",
       Scripts{delivers({text(pub("A", "T"))}), delivers({text(connect_reply("A", "T"))})},
       {payload("A", "T"), payload("A", "T")}},
      {"case matters: only a byte-equal pair is a repeat",
       Scripts{delivers({text(pub("A", "T")), text(pub("a", "T")), text(pub("a", "T "))})},
       {payload("A", "T"), payload("a", "T"), payload("a", "T ")}},
      {"binary, unreadable and songless messages leave the connection up",
       Scripts{delivers({{WebSocketMessage::Kind::binary, pub("X", "Y"), 0},
                             text("not json"),
                             text(R"({"pub":{"data":{}}})"),
                             text(R"({"pub":{}})"),
                             text(R"({"connect":{"subs":{"c":{}}}})"),
                             text(pub("A", "T"))})},
       {payload("A", "T")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FeedRun run = run_feed(c.scripts);
    EXPECT_EQ(run.payloads, c.expected);
    // One song line per payload, so log lines and events stay in step.
    ASSERT_EQ(run.song_lines.size(), c.expected.size());
    if (!c.expected.empty()) {
      // Both the slot and the last song line must reflect the final expected song. For example,
      // the row going A/T, B/U, A/T ends with the slot holding {A, T} and a last line of
      // "[Metadata] A", dash, "T".
      auto last = nlohmann::json::parse(c.expected.back());
      EXPECT_EQ(run.slot, (SongData{last["artist"], last["title"]}));
      EXPECT_EQ(run.song_lines.back(),
                "[Metadata] " + last["artist"].get<std::string>() + " \u2014 " + last["title"].get<std::string>());
    } else {
      // No song was reported, so the slot must stay empty, even when an empty pair arrived.
      EXPECT_FALSE(run.slot.has_value());
    }
  }
}

// Five scripts end in five different ways. Each ending is expected to lead to a 5 s pause and a
// new attempt; the sixth attempt finds no scripts and stops the run.
TEST(NowPlayingFeed, EveryEndingLeadsToTheNextAttemptFiveSecondsLater) {
  using End = FakeConnectionScript::End;
  FeedRun run = run_feed({
      connect_fails("connect to radio.test:8443: Connection refused"),
      subscribe_fails("send: broken pipe"),
      ends(End::close),
      ends(End::error),
      ends(End::end_of_stream),
  });
  // The one subscription text every connection is expected to send.
  const std::string subscription = R"({"subs":{"station:orvanta_lumirel":{"recover":true}}})";
  EXPECT_EQ(now_playing_subscription(), subscription);
  // Four sends: every script except the failed connect reached the subscription step, including
  // the one whose send fails.
  EXPECT_EQ(run.sent, std::vector<std::string>(4, subscription));
  ASSERT_EQ(run.urls.size(), 6u);  // five scripts, then the attempt that ends the test
  // Each attempt dials the same URL, built from ctx.address.
  for (const auto& url : run.urls) EXPECT_EQ(url, "wss://radio.test:8443/api/live/nowplaying/websocket");

  using log::Line;
  using log::Stream;
  // Connect and subscribe failures go to stderr and name the pause. Each of the three accepted
  // connections logs Connected and then a closed line; the error ending puts an stderr line in
  // between.
  const std::vector<Line> expected = {
      {Stream::err,
       "[Metadata] Error: WebSocket connect failed: connect to radio.test:8443: Connection refused, reconnecting in 5s..."},
      {Stream::err, "[Metadata] Error: Subscribe failed: send: broken pipe, reconnecting in 5s..."},
      {Stream::out, "[Metadata] Connected to orvanta_lumirel"},
      {Stream::out, "[Metadata] WebSocket closed, reconnecting..."},
      {Stream::out, "[Metadata] Connected to orvanta_lumirel"},
      {Stream::err, "[Metadata] WebSocket error: connection closed without a closing handshake"},
      {Stream::out, "[Metadata] WebSocket closed, reconnecting..."},
      {Stream::out, "[Metadata] Connected to orvanta_lumirel"},
      {Stream::out, "[Metadata] WebSocket closed, reconnecting..."},
  };
  EXPECT_EQ(run.lines, expected);  // the stopped last attempt prints nothing
  // Five pauses of 5 s each, one after each scripted ending and none for the stopped last attempt.
  EXPECT_EQ(run.slept, 5 * Clock::duration(std::chrono::seconds(5)));
}

// Even when the emit fails, the song must still be recorded by the sink, stored in the slot and
// logged.
TEST(NowPlayingFeed, AFailedEmitStillStoresAndLogsTheSong) {
  FeedRun run = run_feed({delivers({text(pub("A", "T"))})}, /*failing_sink=*/true);
  EXPECT_EQ(run.payloads, std::vector<std::string>{payload("A", "T")});
  EXPECT_EQ(run.slot, (SongData{"A", "T"}));
  EXPECT_EQ(run.song_lines, std::vector<std::string>{"[Metadata] A \u2014 T"});
}

// find_connect_song gets the subs object of a connect reply, and the expected artist shows which
// publication it picked. Channels are walked in ascending bytewise key order, and publications in
// order within each channel; the first readable song wins. A channel that is not an object, or
// whose publications is missing or not an array, ends the walk with no song. An empty array moves
// on to the next channel.
TEST(NowPlayingFeed, FindConnectSongTable) {
  const std::string song_a = R"({"data":{"np":{"now_playing":{"song":{"artist":"A","title":"1"}}}}})";
  const std::string song_b = R"({"data":{"np":{"now_playing":{"song":{"artist":"B","title":"2"}}}}})";
  struct Case {
    std::string name;
    std::string subs;
    std::string expected;  // artist, or "" for no song
  } cases[] = {
      {"not an object: array", "[" + song_a + "]", ""},
      {"not an object: string", R"("x")", ""},
      {"not an object: number", "1", ""},
      {"not an object: boolean", "true", ""},
      {"a channel without publications stops the walk", R"({"a":{},"b":{"publications":[)" + song_b + "]}}", ""},
      {"publications not an array stops the walk", R"({"a":{"publications":{}},"b":{"publications":[)" + song_b + "]}}", ""},
      {"a channel that is not an object stops the walk", R"({"a":3,"b":{"publications":[)" + song_b + "]}}", ""},
      {"an empty array goes on to the next channel", R"({"a":{"publications":[]},"b":{"publications":[)" + song_b + "]}}", "B"},
      {"channels in ascending key order, not frame order",
       R"({"b":{"publications":[)" + song_b + R"(]},"a":{"publications":[)" + song_a + "]}}", "A"},
      {"bytewise order: upper case before lower case",
       R"({"a":{"publications":[)" + song_a + R"(]},"Z":{"publications":[)" + song_b + "]}}", "B"},
      {"elements without data or np are skipped",
       R"({"a":{"publications":[{"offset":1},{"data":{}},"junk",[],)" + song_b + "," + song_a + "]}}", "B"},
      {"an element in array form is read", R"({"a":{"publications":[[[[[["B","2"]]]]]]}})", "B"},
      {"no element with a song anywhere", R"({"a":{"publications":[{"data":{}}]},"b":{"publications":[]}})", ""},
      {"an empty object", "{}", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // nlohmann::json keeps object keys sorted by default, so frame order is already gone when
    // find_connect_song sees the value.
    auto song = find_connect_song(nlohmann::json::parse(c.subs));
    // An absent song compares as the empty artist.
    EXPECT_EQ(song ? song->artist : "", c.expected);
  }
}

// Output is compact, artist comes before title, and quotes, backslashes and newlines are escaped.
// Non-ASCII text is written through unescaped.
TEST(NowPlayingFeed, SerializesSongsCompactlyWithEscapes) {
  EXPECT_EQ(serialize_song_data({"A", "T"}), R"({"artist":"A","title":"T"})");
  EXPECT_EQ(serialize_song_data({"Ba\"ch\\", "Suite\n\u00e9"}), "{\"artist\":\"Ba\\\"ch\\\\\",\"title\":\"Suite\\n\u00e9\"}");
  // Empty fields are still written as keys.
  EXPECT_EQ(serialize_song_data({"", ""}), R"({"artist":"","title":""})");
}

// A fresh slot reads as empty. Each apply_song_change call stores its song and logs one song line.
TEST(NowPlayingFeed, SlotIsEmptyUntilTheFirstSongAndKeepsTheLast) {
  NowPlayingSlot slot;
  EXPECT_FALSE(read_now_playing(slot).has_value());
  NowPlayingContext ctx;
  ctx.slot = &slot;
  // Carries the previous song from the first apply_song_change call into the second.
  LastSong last;
  log::ScopedCapture capture;
  apply_song_change({"A", "T"}, last, ctx);  // no event sink: only the slot and the line
  apply_song_change({"B", "U"}, last, ctx);
  EXPECT_EQ(read_now_playing(slot), (SongData{"B", "U"}));
  EXPECT_EQ(capture.out_lines(), (std::vector<std::string>{"[Metadata] A \u2014 T", "[Metadata] B \u2014 U"}));
}

}  // namespace
}  // namespace lumirel
