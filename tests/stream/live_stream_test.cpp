// test-labels: concurrency,network
#include "stream/live_stream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numbers>
#include <thread>

#include "common/log.h"
#include "platform/sound/virtual_sound_device.h"
#include "stream/stream_decode_thread.h"
#include "support/eventually.h"
#include "support/radio_server.h"
#include "support/tone_power.h"

namespace lumirel {
namespace {

using namespace std::chrono_literals;
using testing_support::eventually;
using testing_support::RadioServer;

constexpr const char* kPassword = "geheim4711";

// A manual clock that lets a test act at chosen moments of the code's own sleeps.
class ScriptedClock : public ManualClock {
 public:
  std::function<void(Clock::duration elapsed)> after_sleep;
  void sleep_for(duration d) override {
    ManualClock::sleep_for(d);
    if (after_sleep) after_sleep(now() - start_);
  }

 private:
  time_point start_ = now();
};

StreamStop fresh_stop(bool shared_set = false) {
  return StreamStop(std::make_shared<std::atomic<bool>>(shared_set), std::make_shared<LiveStreamControl>());
}

TEST(LiveStreamTexts, AreTheSystemsOwn) {
  struct Case {
    std::string got, expected;
  };
  const Case cases[] = {
      {stream_returned_text(401), "Stream returned 401 Unauthorized"},
      {stream_returned_text(404), "Stream returned 404 Not Found"},
      {stream_returned_text(299), "Stream returned 299 <unknown status code>"},
      {stream_audio_line(192000, true), "[Stream] Audio: 192 kHz, WASAPI Exclusive (bit-perfect)"},
      {stream_audio_line(96000, false), "[Stream] Audio: 96 kHz, WASAPI Shared"},
      {stream_decoding_line(44100, 2, 192000), "[Stream] Decoding: 44100Hz, 2 ch → output 192000Hz (resampling)"},
      {stream_decoding_line(96000, 1, 96000), "[Stream] Decoding: 96000Hz, 1 ch → output 96000Hz (passthrough)"},
      {stream_resampler_line(44100, 192000), "[Stream] Sinc resampler: 44100→192000 Hz (ratio 4.3537)"},
      {stream_resampler_line(48000, 96000), "[Stream] Sinc resampler: 48000→96000 Hz (ratio 2.0000)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected);
}

TEST(LiveStreamRequest, CarriesThePasswordOnlyInTheAuthentication) {
  RadioSettings settings{"radio.example:8443", kPassword, std::nullopt};
  HttpsRequest r = live_stream_request(settings, 5s);
  EXPECT_EQ(r.url, "https://radio.example:8443/listen/orvanta_lumirel/orvantalumirel");
  ASSERT_EQ(r.headers.size(), 1u);
  EXPECT_EQ(r.headers[0].name, "x-ovr-app");
  EXPECT_EQ(r.headers[0].value, "orvanta-player");
  ASSERT_TRUE(r.basic_auth);
  EXPECT_EQ(r.basic_auth->user, "ovr");
  EXPECT_EQ(r.basic_auth->password, kPassword);
  EXPECT_EQ(r.url.find(kPassword), std::string::npos);
}

// A NUL in the address once hid the stream's path from the library, which then fetched
// the server's root. Refused before any connection.
TEST(LiveStreamRequest, AnAddressWithAControlCharacterIsRefusedUnsent) {
  LiveStreamContext ctx;
  ctx.settings = RadioSettings{std::string("127.0.0.1:1\0/elsewhere", 21), kPassword, std::nullopt};
  auto started = start_live_stream(ctx, fresh_stop());
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error(), "refused URL: it holds a control character");
}

TEST(BufferingWait, ReadinessStopAndTheWholeSecondLimit) {
  struct Case {
    const char* name;
    Clock::duration ready_at;  // when the last needed byte arrives (max: never)
    Clock::duration stop_at;   // when a stop comes (max: never)
    bool stop_shared;          // the program-wide flag rather than the stream's own
    std::optional<std::string> error;
    Clock::duration ends_at;   // elapsed clock time when the wait returns
  };
  constexpr auto never = Clock::duration::max();
  const Case cases[] = {
      {"ready at once", 0ms, never, false, std::nullopt, 0ms},
      {"ready after 2 s", 2s, never, false, std::nullopt, 2s},
      {"ready at 10.95 s still starts", 10950ms, never, false, std::nullopt, 10950ms},
      {"never ready fails at 11 whole seconds", never, never, false, "Initial buffering timeout", 11s},
      {"own stop", never, 1s, false, "Stream stopped during buffering", 1s},
      {"shared stop", never, 1s, true, "Stream stopped during buffering", 1s},
      {"stop together with the last bytes still starts", 3s, 3s, false, std::nullopt, 3s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedClock clock;
    StreamReader reader = new_stream_reader(clock, 1 << 20);
    StreamStop stop = fresh_stop();
    auto shared = std::make_shared<std::atomic<bool>>(false);
    if (c.stop_shared) stop = StreamStop(shared, std::make_shared<LiveStreamControl>());
    const std::vector<std::uint8_t> almost(kStreamReadyBytes - 1, 7), last(1, 8);
    push_stream_bytes(reader, almost);
    auto act = [&](Clock::duration elapsed) {
      if (elapsed >= c.ready_at && stream_buffered_len(reader) < kStreamReadyBytes) push_stream_bytes(reader, last);
      if (elapsed >= c.stop_at) c.stop_shared ? shared->store(true) : stop.raise_own();
    };
    act(0ms);
    clock.after_sleep = act;
    auto start = clock.now();
    auto r = wait_for_stream_buffering(reader, stop, clock);
    if (c.error) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), *c.error);
    } else {
      EXPECT_TRUE(r.ok()) << r.error();
    }
    EXPECT_EQ(clock.now() - start, c.ends_at);
  }
}

TEST(LiveStreams, EveryStopAndEveryLaterStartReachTheStreamBegunLast) {
  LiveStreams streams;
  stop_live_streams(streams);  // nothing begun: nothing to do
  auto first = streams.begin();
  EXPECT_FALSE(first->stop_raised());
  auto second = streams.begin();
  EXPECT_TRUE(first->stop_raised());
  EXPECT_FALSE(second->stop_raised());
  EXPECT_EQ(streams.current(), second);
  stop_live_streams(streams);
  EXPECT_TRUE(second->stop_raised());
  EXPECT_FALSE(streams.begin()->stop_raised());
}

// Energy of one channel at `hz` (Goertzel), for telling pitches apart.
double power_at(const std::vector<std::int32_t>& stereo, std::size_t first_frame, std::size_t frames,
                double rate, double hz) {
  const double w = 2.0 * std::numbers::pi * hz / rate;
  const double k = 2.0 * std::cos(w);
  double s1 = 0, s2 = 0;
  for (std::size_t i = 0; i < frames; ++i) {
    const double x = stereo[(first_frame + i) * 2] / 2147483648.0;
    const double s0 = x + k * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return s1 * s1 + s2 * s2 - k * s1 * s2;
}

class LiveStreamServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.start());
    device_.keep_samples(VirtualSoundDevice::kAllFrames);
    configure({});
  }

  void TearDown() override {
    // The stream's threads borrow the device and the clock: they must end first.
    for (auto& stop : stops_) {
      stop.raise_own();
      EXPECT_TRUE(stop.control().wait_threads_ended(20s));
    }
    // A thread that has ended its work is still running its exit, where OpenSSL frees
    // its per-thread state: the leak check at the process's end must not catch it there.
    EXPECT_TRUE(testing_support::eventually([] { return !stream_thread_alive(); }, 20s));
  }

  static bool stream_thread_alive() {
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
      std::ifstream comm(task.path() / "comm");
      std::string name;
      if (std::getline(comm, name) && name.starts_with("Stream")) return true;
    }
    return false;
  }

  // The reply comes once the server has encoded the music: on a loaded machine that may
  // take a while, and it is no part of what the tests look at.
  void configure(nlohmann::json config) {
    config["cmd"] = "live_config";
    if (!config.contains("password")) config["password"] = kPassword;
    server_.command(config, 120s);
  }
  void faults(nlohmann::json list) { server_.command({{"cmd", "live_faults"}, {"faults", list}}); }
  nlohmann::json wait_live(const char* field, std::optional<int> at_least, std::optional<int> at_most,
                           int timeout_ms = 20000) {
    nlohmann::json c = {{"cmd", "live_wait"}, {"field", field}, {"timeout_ms", timeout_ms}};
    if (at_least) c["at_least"] = *at_least;
    if (at_most) c["at_most"] = *at_most;
    return server_.command(c, std::chrono::milliseconds(timeout_ms + 10000));
  }

  LiveStreamContext context(Clock& clock, std::string password = kPassword) {
    LiveStreamContext ctx;
    ctx.settings = server_.settings(std::move(password));
    ctx.devices = &device_;
    ctx.clock = &clock;
    return ctx;
  }

  StreamStop& new_stop() {
    stops_.push_back(StreamStop(shared_, std::make_shared<LiveStreamControl>()));
    return stops_.back();
  }

  void expect_no_password_logged() {
    for (const auto& line : capture_.lines()) EXPECT_EQ(line.text.find(kPassword), std::string::npos) << line.text;
  }

  bool wait_line(std::string_view line) {
    return eventually([&] { return capture_.contains(line); });
  }

  log::ScopedCapture capture_;
  RadioServer server_;
  VirtualSoundDevice device_{system_clock()};
  std::shared_ptr<std::atomic<bool>> shared_ = std::make_shared<std::atomic<bool>>(false);
  std::vector<StreamStop> stops_;
};

TEST_F(LiveStreamServerTest, PlaysTheStreamAtItsOwnPitchAndEndsEveryThreadAtAStop) {
  struct Case {
    const char* name;
    int rate, channels;
    bool exclusive_96k;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"stereo 44.1 kHz, resampled, shared",
       44100,
       2,
       false,
       {"[Stream] Audio: 192 kHz, WASAPI Shared", "[Stream] Decoding: 44100Hz, 2 ch → output 192000Hz (resampling)",
        "[Stream] Sinc resampler: 44100→192000 Hz (ratio 4.3537)"}},
      {"mono at the device rate, exclusive",
       96000,
       1,
       true,
       {"[Stream] Audio: 96 kHz, WASAPI Exclusive (bit-perfect)",
        "[Stream] Decoding: 96000Hz, 1 ch → output 96000Hz (passthrough)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    capture_.sink().clear();
    configure({{"rate", c.rate}, {"channels", c.channels}, {"hz", 440.0}});
    if (c.exclusive_96k) device_.accept(96000, ShareMode::exclusive);
    const double out_rate = c.exclusive_96k ? 96000 : 192000;
    const std::uint64_t before = device_.record().frames_written();

    StreamStop& stop = new_stop();
    shared_->store(false);
    auto started = start_live_stream(context(system_clock()), stop);
    ASSERT_TRUE(started.ok()) << started.error();
    for (const auto& line : c.lines) EXPECT_TRUE(wait_line(line)) << line;
    if (c.rate == 96000) {
      for (const auto& line : capture_.out_lines()) EXPECT_EQ(line.rfind("[Stream] Sinc resampler", 0), std::string::npos);
    }
    const std::uint64_t want = before + static_cast<std::uint64_t>(out_rate) * 2;
    ASSERT_TRUE(device_.wait_until([&](const VirtualDeviceRecord& r) { return r.frames_written() >= want; }, 30s));

    // One second from the middle of what was written: A4 as sent, nowhere near a semitone off.
    VirtualDeviceRecord rec = device_.record();
    const std::size_t first = before + static_cast<std::size_t>(out_rate / 2), n = static_cast<std::size_t>(out_rate);
    const double at = power_at(rec.samples, first, n, out_rate, 440.0);
    EXPECT_GT(at, 20 * power_at(rec.samples, first, n, out_rate, 440.0 * std::pow(2.0, 1.0 / 12)));
    EXPECT_GT(at, 20 * power_at(rec.samples, first, n, out_rate, 440.0 / std::pow(2.0, 1.0 / 12)));
    if (c.channels == 1) {
      for (std::size_t i = first; i < first + 1000; ++i) ASSERT_EQ(rec.samples[2 * i], rec.samples[2 * i + 1]);
    }

    shared_->store(true);  // as a stop step does
    EXPECT_TRUE(stop.control().wait_threads_ended(20s));
    for (const char* line : {"[Stream] WASAPI device released", "[Stream] HTTP thread stopped",
                             "[Stream] Decoder thread stopped"}) {
      EXPECT_TRUE(capture_.contains(line)) << line;
    }
    EXPECT_TRUE(wait_live("open", std::nullopt, 0)["reached"]);
    EXPECT_TRUE(capture_.err_lines().empty());
  }

  auto requests = server_.requests(std::string(kStreamPath));
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(RadioServer::header(requests[0], "x-ovr-app"), "orvanta-player");
  EXPECT_EQ(RadioServer::header(requests[0], "authorization"), "Basic b3ZyOmdlaGVpbTQ3MTE=");  // ovr:geheim4711
  expect_no_password_logged();
}

// A station whose source changes starts a new link of its Ogg stream, possibly with
// another rate and layout. Before, a 48 kHz mono link after a 44.1 kHz stereo one played
// 1.5 semitones flat; now every link sounds at the pitch it was sent at.
TEST_F(LiveStreamServerTest, ALinkOfAnotherRateOrLayoutPlaysAtItsOwnPitch) {
  configure({{"links", {{{"rate", 44100}, {"channels", 2}}, {{"rate", 48000}, {"channels", 1}}}},
             {"link_seconds", 3.0},
             {"hz", 440.0}});
  const double out_rate = 192000;
  const std::uint64_t before = device_.record().frames_written();
  StreamStop& stop = new_stop();
  auto started = start_live_stream(context(system_clock()), stop);
  ASSERT_TRUE(started.ok()) << started.error();
  EXPECT_TRUE(wait_line("[Stream] Decoding: 44100Hz, 2 ch → output 192000Hz (resampling)"));
  // Both links and the start of the next round: seven seconds of output.
  const std::uint64_t want = before + static_cast<std::uint64_t>(out_rate * 7);
  ASSERT_TRUE(device_.wait_until([&](const VirtualDeviceRecord& r) { return r.frames_written() >= want; }, 60s));
  shared_->store(true);
  EXPECT_TRUE(stop.control().wait_threads_ended(20s));

  VirtualDeviceRecord rec = device_.record();
  const std::span<const std::int32_t> out(rec.samples);
  const auto at = [&](double seconds) { return before + static_cast<std::size_t>(seconds * out_rate); };
  const auto second = static_cast<std::size_t>(out_rate);
  EXPECT_TRUE(testing_support::sounds_at(out, 2, at(1.0), second, out_rate, 440.0)) << "44.1 kHz stereo link";
  EXPECT_TRUE(testing_support::sounds_at(out, 2, at(4.0), second, out_rate, 440.0)) << "48 kHz mono link";
  for (std::size_t f = at(4.0); f < at(4.0) + 1000; ++f) ASSERT_EQ(rec.samples[2 * f], rec.samples[2 * f + 1]);
  EXPECT_TRUE(capture_.err_lines().empty());
}

TEST_F(LiveStreamServerTest, FailedStartsNameTheCauseAndLeaveNoConnection) {
  struct Case {
    const char* name;
    nlohmann::json fault;  // null: none
    std::string password;
    std::string error;  // empty: the client's own text, whatever it says
  };
  const Case cases[] = {
      {"wrong password", nullptr, "falsch", "Stream returned 401 Unauthorized"},
      {"not found, with the server's own phrase", {{"status", 404}, {"reason", "Gone Fishing"}}, kPassword,
       "Stream returned 404 Not Found"},
      {"a code without a phrase", {{"status", 599}}, kPassword, "Stream returned 599 <unknown status code>"},
      {"a short body", {{"short_bytes", 100000}}, kPassword, "Initial buffering timeout"},
      {"a stall before enough bytes", {{"stall_after", 50000}}, kPassword, "Initial buffering timeout"},
      {"a slow start", {{"body_delay_ms", 60000}}, kPassword, "Initial buffering timeout"},
      {"a head that never comes", {{"no_head", true}}, kPassword, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.fault.is_null()) faults({c.fault});
    // The buffering wait runs on a manual clock, so its 11 s pass at once.
    ManualClock clock;
    LiveStreamContext ctx = context(clock, c.password);
    ctx.head_timeout = 5s;  // the head that never comes; every other comes at once
    StreamStop& stop = new_stop();
    auto started = start_live_stream(ctx, stop);
    ASSERT_FALSE(started.ok());
    if (!c.error.empty()) {
      EXPECT_EQ(started.error(), c.error);
    }
    EXPECT_FALSE(started.error().empty());
    // The worker of a start that failed after it began ends at once, stall or not.
    EXPECT_TRUE(stop.control().wait_threads_ended(5s));
    EXPECT_TRUE(wait_live("open", std::nullopt, 0, 5000)["reached"]);
  }
  EXPECT_FALSE(capture_.contains("[Stream] Audio: 192 kHz, WASAPI Shared"));
  EXPECT_TRUE(device_.record().calls.empty());
  expect_no_password_logged();
}

TEST_F(LiveStreamServerTest, AStopWhileTheHeadIsAwaitedEndsTheStart) {
  faults({{{"no_head", true}}});
  StreamStop& stop = new_stop();
  std::thread stopper([&] {
    EXPECT_TRUE(wait_live("authorized", 1, std::nullopt)["reached"]);
    shared_->store(true);
  });
  auto started = start_live_stream(context(system_clock()), stop);
  stopper.join();
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error(), "Stream stopped during buffering");
  EXPECT_TRUE(wait_live("open", std::nullopt, 0)["reached"]);
}

TEST_F(LiveStreamServerTest, TheOwnFlagStopsAStreamWhoseSharedFlagWasClearedAgain) {
  StreamStop& stop = new_stop();
  ASSERT_TRUE(start_live_stream(context(system_clock()), stop).ok());
  ASSERT_TRUE(wait_line("[Stream] Decoding: 44100Hz, 2 ch → output 192000Hz (resampling)"));
  // The next play command clears the shared flag before this stream's threads looked;
  // the stop rule's raise of the stream's own flag still ends them all.
  shared_->store(true);
  shared_->store(false);
  stop.raise_own();
  EXPECT_TRUE(stop.control().wait_threads_ended(20s));
  EXPECT_TRUE(capture_.contains("[Stream] WASAPI device released"));
  EXPECT_TRUE(wait_live("open", std::nullopt, 0)["reached"]);
}

// A body that ends, stalls or breaks ends the stream: the worker gives up, the decoder
// plays out what the ring holds, and once the output has played that out the watcher
// releases the device and says so, once. A stop before that is no end of the stream.
TEST_F(LiveStreamServerTest, ABodyThatEndsStallsOrBreaksEndsTheStreamOnceItHasPlayedOut) {
  struct Case {
    const char* name;
    nlohmann::json fault;
    std::string err_prefix;
  };
  const Case cases[] = {
      {"stall", {{"stall_after", 400000}}, "[Stream] Timeout"},
      {"reset", {{"reset_after", 400000}}, "[Stream] Error: "},
      {"end", {{"short_bytes", 300000}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    capture_.sink().clear();
    shared_->store(false);
    faults({c.fault});
    // Short enough to see the worker give up on a stall, long enough that a loaded
    // machine's pauses between chunks never look like one.
    LiveStreamContext ctx = context(system_clock());
    ctx.chunk_wait = 5s;
    std::atomic<int> ended{0};
    std::atomic<int> clients_when_ended{-1};
    ctx.on_ended = [&] {
      clients_when_ended.store(device_.record().open_clients);
      ended.fetch_add(1);
    };
    StreamStop& stop = new_stop();
    ASSERT_TRUE(start_live_stream(ctx, stop).ok());
    EXPECT_TRUE(wait_line("[Stream] HTTP thread stopped"));
    EXPECT_TRUE(wait_line("[Stream] Decoder thread stopped"));
    EXPECT_TRUE(wait_live("open", std::nullopt, 0)["reached"]);
    auto errs = capture_.err_lines();
    if (c.err_prefix.empty()) {
      EXPECT_TRUE(errs.empty());
    } else {
      ASSERT_EQ(errs.size(), 1u);
      EXPECT_EQ(errs[0].rfind(c.err_prefix, 0), 0u) << errs[0];
    }
    // The buffered seconds play out; then the watcher ends without a stop.
    EXPECT_TRUE(stop.control().wait_threads_ended(30s));
    EXPECT_TRUE(capture_.contains("[WASAPI] Flush complete"));
    EXPECT_TRUE(capture_.contains("[Stream] WASAPI device released"));
    EXPECT_EQ(ended.load(), 1);
    EXPECT_EQ(clients_when_ended.load(), 0) << "told of the end before the device was let go";
    EXPECT_TRUE(stop.requested());
  }

  // Stopped while it plays: no end of its own.
  capture_.sink().clear();
  shared_->store(false);
  LiveStreamContext ctx = context(system_clock());
  std::atomic<int> ended{0};
  ctx.on_ended = [&] { ended.fetch_add(1); };
  StreamStop& stop = new_stop();
  ASSERT_TRUE(start_live_stream(ctx, stop).ok());
  ASSERT_TRUE(device_.wait_until([](const VirtualDeviceRecord& r) { return r.frames_written() > 0; }, 20s));
  shared_->store(true);
  EXPECT_TRUE(stop.control().wait_threads_ended(20s));
  EXPECT_TRUE(capture_.contains("[Stream] WASAPI device released"));
  EXPECT_EQ(ended.load(), 0);
}

}  // namespace
}  // namespace lumirel
