// test-labels: concurrency,network
#include "main/stream_commands.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <future>
#include <string>

#include "common/log.h"
#include "main/stop_rule.h"
#include "metadata/now_playing_feed.h"
#include "platform/sound/virtual_sound_device.h"
#include "platform/net/websocket_client.h"
#include "support/audio_fixtures.h"
#include "support/command_caller.h"
#include "support/eventually.h"
#include "support/held_clock.h"
#include "support/radio_server.h"
#include "support/temp_dir.h"
#include "support/recording_event_sink.h"

namespace lumirel {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing_support::eventually;
using testing_support::RadioServer;
using testing_support::RecordingEventSink;
using testing_support::song_frame;

constexpr const char* kStreamPassword = "wolke7sieben";

// The commands over a stand-in server that counts the stream and feed connections it
// holds, on a virtual device and the real clock (the buffering waits for real bytes).
class StreamCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.start());
    server_.command({{"cmd", "live_config"}, {"password", kStreamPassword}});
    server_.command({{"cmd", "nowplaying_scripts"},
                     {"scripts", json::array({{{"steps", json::array({song_frame("Aurora", "Lichtung")})}}})}});
  }
  void TearDown() override {
    stop_stream(state_, env_);
    if (auto stream = state_.live_streams->current()) {
      EXPECT_TRUE(stream->wait_threads_ended(20s));
    }
    EXPECT_TRUE(open_within("live_wait", 0, 0));
    EXPECT_TRUE(open_within("nowplaying_wait", 0, 0));
  }

  // Waits until the server holds between `low` and `high` open connections of one kind.
  bool open_within(const char* wait_cmd, int low, int high) {
    json r = server_.command(
        {{"cmd", wait_cmd}, {"field", "open"}, {"at_least", low}, {"at_most", high}, {"timeout_ms", 20000}}, 40s);
    return r.value("reached", false);
  }
  int count(const char* report_cmd, const char* field) {
    return server_.command({{"cmd", report_cmd}}).value(field, -1);
  }

  log::ScopedCapture capture_;
  RadioServer server_;
  VirtualSoundDevice device_{system_clock()};
  std::shared_ptr<RecordingEventSink> events_ = std::make_shared<RecordingEventSink>();
  AppState state_;
  CommandEnvironment env_{device_, system_clock(), fixed_radio_settings({}), events_, make_beast_websocket_client()};
  Result<std::string> play() { return play_stream(state_, env_); }
  // The events that tell of a stream's end (the feed's songs come beside them).
  std::size_t stops_told() const {
    std::size_t n = 0;
    for (const auto& e : events_->events()) {
      if (e.name == "stream-stopped") {
        EXPECT_EQ(e.payload, "null");
        ++n;
      }
    }
    return n;
  }

  void use_server(std::string password = kStreamPassword) { env_.radio = fixed_radio_settings(server_.settings(std::move(password))); }
};

TEST_F(StreamCommandsTest, PlaysWithItsFeedAndAStopLeavesNoThreadOrConnectionButTheSong) {
  use_server();
  EXPECT_EQ(get_now_playing(), "null");
  auto answer = play();
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(*answer, "null");
  EXPECT_TRUE(eventually([&] { return capture_.contains("[Metadata] Aurora — Lichtung"); }));
  EXPECT_TRUE(device_.wait_until([](const VirtualDeviceRecord& r) { return r.frames_written() > 192000; }, 20s));
  EXPECT_EQ(get_now_playing(), R"({"artist":"Aurora","title":"Lichtung"})");

  EXPECT_EQ(stop_stream(state_, env_), "null");
  EXPECT_TRUE(state_.live_streams->current()->wait_threads_ended(20s));
  EXPECT_TRUE(capture_.contains("[Metadata] Stopped"));
  EXPECT_TRUE(capture_.contains("[Stream] WASAPI device released"));
  EXPECT_TRUE(open_within("live_wait", 0, 0));
  EXPECT_TRUE(open_within("nowplaying_wait", 0, 0));
  EXPECT_EQ(get_now_playing(), R"({"artist":"Aurora","title":"Lichtung"})");
  for (const auto& line : capture_.lines()) EXPECT_EQ(line.text.find(kStreamPassword), std::string::npos) << line.text;
}

TEST_F(StreamCommandsTest, TwoQuickStartsLeaveOneStreamAndOneFeed) {
  use_server();
  auto first = std::async(std::launch::async, [&] { return play(); });
  auto second = std::async(std::launch::async, [&] { return play(); });
  auto a = first.get();
  auto b = second.get();
  ASSERT_TRUE(a.ok() || b.ok());
  auto one_of_each = [&] { return count("live_report", "open") == 1 && count("nowplaying_report", "open") == 1; };
  EXPECT_TRUE(eventually(one_of_each));
  // Still so while the winner plays on.
  const std::uint64_t written = device_.record().frames_written();
  EXPECT_TRUE(device_.wait_until([&](const VirtualDeviceRecord& r) { return r.frames_written() > written + 96000; }, 20s));
  EXPECT_TRUE(eventually(one_of_each));
}

// A stop while the device still fills cuts what it holds, as every stop does: nothing
// of the stream plays out after it, and the next play finds the device free (the
// device is exclusive, so one still held refuses it).
TEST_F(StreamCommandsTest, AStopDuringTheFirstFillCutsTheDeviceAndTheNextPlayOpensIt) {
  use_server();
  device_.accept(192000, ShareMode::exclusive);
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    capture_.sink().clear();
    auto answer = play();
    ASSERT_TRUE(answer.ok()) << answer.error();
    ASSERT_TRUE(device_.wait_until([](const VirtualDeviceRecord& r) { return r.frames_written() > 0; }, 20s));
    const auto stopped = std::chrono::steady_clock::now();
    auto stopping = std::async(std::launch::async, [&] { return stop_stream(state_, env_); });
    ASSERT_TRUE(device_.wait_until([](const VirtualDeviceRecord& r) { return r.open_clients == 0; }, 20s));
    const auto silent_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - stopped).count();
    EXPECT_EQ(stopping.get(), "null");
    std::printf("[ figure ] stop during the first fill: device released %lld ms after stop_stream was called\n",
                static_cast<long long>(silent_ms));
    EXPECT_FALSE(capture_.contains("[WASAPI] Channel closed — flushing device buffer...")) << "the stop drained";
    EXPECT_TRUE(capture_.contains("[WASAPI] Device released"));
  }
  auto again = play();
  ASSERT_TRUE(again.ok()) << again.error();
}

// A start that fails plays nothing: neither its worker nor its feed goes on.
TEST_F(StreamCommandsTest, FailedStartsEndTheirWorkerAndTheirFeed) {
  struct Case {
    const char* name;
    json fault;
    std::string password;
    std::string error;
  };
  const Case cases[] = {
      {"unauthorized", nullptr, "falsch", "Stream returned 401 Unauthorized"},
      {"not found", {{"status", 404}}, kStreamPassword, "Stream returned 404 Not Found"},
      // The head comes late: the feed has connected by then.
      {"unavailable, late", {{"status", 503}, {"head_delay_ms", 1500}}, kStreamPassword,
       "Stream returned 503 Service Unavailable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    capture_.sink().clear();
    if (!c.fault.is_null()) server_.command({{"cmd", "live_faults"}, {"faults", json::array({c.fault})}});
    use_server(c.password);
    auto answer = play();
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), c.error);
    EXPECT_FALSE(state_.now_playing_task->lock()->has_value());
    EXPECT_TRUE(capture_.contains("[Metadata] Stopped"));
    EXPECT_TRUE(open_within("live_wait", 0, 0));
    EXPECT_TRUE(open_within("nowplaying_wait", 0, 0));
  }
  EXPECT_EQ(stops_told(), 0u) << "nothing played, so nothing stopped";
}

// The page shows the stream as playing until it hears of its end: once for each stream
// that played, whoever ends it, and never for one that did not play.
TEST_F(StreamCommandsTest, TheEndOfAStreamThatPlayedIsToldOnce) {
  use_server();
  struct Case {
    const char* name;
    std::function<void()> end;
  };
  const Case cases[] = {
      {"stop_stream", [&] { EXPECT_EQ(stop_stream(state_, env_), "null"); }},
      {"another start's stop rule", [&] { stop_all_playback(state_, env_); }},
      {"a new stream", [&] { ASSERT_TRUE(play().ok()); }},
  };
  std::size_t told = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(play().ok());
    EXPECT_EQ(stops_told(), told);
    c.end();
    EXPECT_EQ(stops_told(), ++told);
    // Nothing plays now, or a new stream does: a stop of nothing tells nothing.
    if (std::string_view(c.name) != "a new stream") {
      EXPECT_EQ(stop_stream(state_, env_), "null");
      stop_all_playback(state_, env_);
      EXPECT_EQ(stops_told(), told);
    }
  }
  EXPECT_EQ(stop_stream(state_, env_), "null");
  EXPECT_EQ(stops_told(), told + 1);
}

// The station ends the body: once the buffered music has played out the page hears of
// it, and the feed ends with the stream.
TEST_F(StreamCommandsTest, AStreamTheStationEndsIsToldOnceItHasPlayedOutAndEndsItsFeed) {
  use_server();
  server_.command({{"cmd", "live_faults"}, {"faults", json::array({{{"short_bytes", 300000}}})}});
  ASSERT_TRUE(play().ok());
  EXPECT_TRUE(open_within("nowplaying_wait", 1, 1));
  ASSERT_TRUE(eventually([&] { return stops_told() == 1; }, 60s));
  EXPECT_EQ(device_.record().open_clients, 0);
  EXPECT_TRUE(capture_.contains("[WASAPI] Flush complete"));
  EXPECT_TRUE(eventually([&] { return !state_.now_playing_task->lock()->has_value(); }));
  EXPECT_TRUE(open_within("nowplaying_wait", 0, 0));
  EXPECT_EQ(stop_stream(state_, env_), "null");
  EXPECT_EQ(stops_told(), 1u);
}

TEST_F(StreamCommandsTest, AStopDuringTheRequestEndsTheStartAndItsFeed) {
  use_server();
  server_.command({{"cmd", "live_faults"}, {"faults", json::array({{{"no_head", true}}})}});
  auto start = std::async(std::launch::async, [&] { return play(); });
  ASSERT_TRUE(server_.command({{"cmd", "live_wait"}, {"field", "authorized"}, {"at_least", 1}, {"timeout_ms", 20000}},
                              40s)
                  .value("reached", false));
  EXPECT_EQ(stop_stream(state_, env_), "null");
  auto answer = start.get();
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "Stream stopped during buffering");
  EXPECT_TRUE(open_within("live_wait", 0, 0));
  EXPECT_TRUE(open_within("nowplaying_wait", 0, 0));
}

// The stream's start against the other commands, through the dispatcher. The clock is
// the real one, except that a test can hold the stop step's pause.
class StreamOrderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.start());
    server_.command({{"cmd", "live_config"}, {"password", kStreamPassword}});
    testing_support::write_wav(wav_, testing_support::make_sine(440.0, 5.0));
  }
  void TearDown() override {
    clock_.release();
    EXPECT_EQ(commands_.call("stop_stream"), testing_support::resolved("null"));
    EXPECT_EQ(commands_.call("stop_local"), testing_support::resolved("null"));
    EXPECT_EQ(commands_.call("stop_stimmton"), testing_support::resolved("null"));
    if (auto stream = commands_.state().live_streams->current()) {
      EXPECT_TRUE(stream->wait_threads_ended(20s));
    }
    EXPECT_TRUE(server_.command({{"cmd", "live_wait"}, {"field", "open"}, {"at_least", 0}, {"at_most", 0},
                                 {"timeout_ms", 20000}}, 40s)
                    .value("reached", false));
  }
  // A start whose request the server takes and never answers: it waits for the head.
  testing_support::CommandCaller::Invoked start_waiting_for_head() {
    const int authorized = server_.command({{"cmd", "live_report"}}).value("authorized", 0);
    server_.command({{"cmd", "live_faults"}, {"faults", json::array({{{"no_head", true}}})}});
    auto start = commands_.invoke("play_stream");
    EXPECT_TRUE(server_.command({{"cmd", "live_wait"}, {"field", "authorized"}, {"at_least", authorized + 1},
                                 {"timeout_ms", 20000}},
                                40s)
                    .value("reached", false));
    return start;
  }
  std::string local_args() const { return R"({"path":")" + wav_.string() + R"("})"; }

  log::ScopedCapture capture_;
  RadioServer server_;
  testing_support::TempDir dir_;
  std::filesystem::path wav_ = dir_.file("tone.wav");
  testing_support::HeldClock clock_;
  VirtualSoundDevice device_{system_clock()};
  // Asked when a command needs it, after SetUp has started the server.
  CommandEnvironment env_{device_, clock_, [this] { return Result<RadioSettings>(server_.settings(kStreamPassword)); },
                          nullptr, make_beast_websocket_client()};
  testing_support::CommandCaller commands_{env_};
};

// stop_stream lands while play_stream is in its stop step: play_stream's store of false
// must not undo it.
TEST_F(StreamOrderTest, AStopStreamDuringTheStopStepIsNotUndone) {
  clock_.hold();
  auto start = commands_.invoke("play_stream");
  ASSERT_TRUE(clock_.wait_waiting(1)) << "play_stream pauses in its stop step";
  auto stop = commands_.invoke("stop_stream");
  ASSERT_TRUE(eventually([&] { return commands_.state().starts->queued() == 2; }));
  clock_.release();
  EXPECT_EQ(start.box->wait(), testing_support::rejected("Stream stopped during buffering"));
  EXPECT_EQ(stop.box->wait(), testing_support::resolved("null"));
  EXPECT_TRUE(commands_.state().stream_stop->load());
  EXPECT_TRUE(server_.requests("/listen/orvanta_lumirel/orvantalumirel").empty()) << "no stream was requested";
  EXPECT_TRUE(device_.record().calls.empty()) << "no output was opened";
}

// A play command ends a stream start that waits for its head at once, instead of
// waiting up to the head timeout behind it.
TEST_F(StreamOrderTest, APlayCommandEndsAStreamStartStillWaitingForItsHead) {
  struct Case {
    const char* command;
    std::string args;
  } cases[] = {{"play_local_track", local_args()}, {"start_stimmton", R"({"hz":432})"}, {"play_stream", "{}"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    auto waiting = start_waiting_for_head();
    auto play = commands_.invoke(c.command, c.args);
    EXPECT_EQ(waiting.box->wait(), testing_support::rejected("Stream stopped during buffering"));
    EXPECT_EQ(play.box->wait(), testing_support::resolved("null"));
  }
  EXPECT_TRUE(device_.wait_until([](const VirtualDeviceRecord& r) { return r.frames_written() > 96000; }, 20s));
}

// The stops of the other sources answer at once while a stream start waits for its
// head; stop_stream then ends that start.
TEST_F(StreamOrderTest, OnlyStopStreamEndsAStreamStartAndNoOtherStopWaitsForIt) {
  auto waiting = start_waiting_for_head();
  for (const char* stop : {"stop_local", "stop_ondemand", "stop_stimmton"}) {
    SCOPED_TRACE(stop);
    EXPECT_EQ(commands_.invoke(stop).box->wait(20s), testing_support::resolved("null"));
  }
  EXPECT_FALSE(waiting.box->answer()) << "the start still waits";
  EXPECT_EQ(commands_.call("stop_stream"), testing_support::resolved("null"));
  EXPECT_EQ(waiting.box->wait(), testing_support::rejected("Stream stopped during buffering"));
}

}  // namespace
}  // namespace lumirel
