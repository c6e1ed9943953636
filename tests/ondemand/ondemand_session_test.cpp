// test-labels: concurrency, network
// Catalogue playback against the stand-in radio server, played into the virtual device.
#include "ondemand/ondemand_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <future>
#include <thread>

#include "common/log.h"
#include "ondemand/ondemand_decode_thread.h"
#include "playback/decode_loop.h"
#include "pitch/analyzer.h"
#include "platform/sound/virtual_sound_device.h"
#include "support/eventually.h"
#include "support/radio_server.h"
#include "support/stuck_threads.h"

namespace lumirel {
namespace {

using namespace std::chrono_literals;
using testing_support::eventually;
using testing_support::RadioServer;
using Lines = std::vector<std::string>;

constexpr auto kDeadline = 30s;
constexpr std::uint32_t kRate = 192000;

// Time that runs ten times faster than real time, so the device plays quickly; only the
// start's pauses between its buffer checks take their real time, so that its 16-second
// limit stays 16 real seconds, out of reach of a loopback download however loaded the
// machine is.
class FastClock : public Clock {
 public:
  time_point now() const override { return inner_.now(); }
  void sleep_for(duration d) override {
    std::this_thread::sleep_for(d == kStartCheckPause ? d : d / 10);
    inner_.sleep_for(d);
  }
  std::int64_t unix_seconds() const override { return inner_.unix_seconds(); }

 private:
  ManualClock inner_;
};

// A manual clock whose sleeps wait until the test opens it: the start's wait is held
// until the server has seen the request, then runs to its limit at once.
class GatedClock : public ManualClock {
 public:
  void open() { gate_.set_value(); }
  void sleep_for(duration d) override {
    opened_.wait();
    ManualClock::sleep_for(d);
  }

 private:
  std::promise<void> gate_;
  std::shared_future<void> opened_ = gate_.get_future().share();
};

Lines tagged(const Lines& lines) {
  Lines out;
  for (const auto& l : lines)
    if (l.rfind("[OnDemand]", 0) == 0) out.push_back(l);
  return out;
}

std::vector<float> left(const VirtualDeviceRecord& r, double from_s, double to_s) {
  std::vector<float> out;
  for (auto f = std::size_t(from_s * kRate); f < std::size_t(to_s * kRate) && 2 * f < r.samples.size(); ++f)
    out.push_back(float(r.samples[2 * f] / 2147483648.0));
  return out;
}

class OnDemandSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.start());
    device.accept(kRate, ShareMode::exclusive);
    device.keep_samples(VirtualSoundDevice::kAllFrames);
  }

  std::string url(std::string_view path) const { return "https://" + server.address() + std::string(path); }
  void track(const std::string& path, double seconds, int rate = 44100, int channels = 2) {
    auto made = server.command({{"cmd", "track"}, {"path", path}, {"hz", kCatalogueBaseHz},
                                {"seconds", seconds}, {"rate", rate}, {"channels", channels}});
    ASSERT_TRUE(made.value("ok", false));
  }
  OnDemandPlaybackEnv env(Clock& clock) { return OnDemandPlaybackEnv{device, clock, server.settings()}; }
  bool device_released() {
    return device.wait_until([](const VirtualDeviceRecord& r) { return r.open_clients == 0; }, kDeadline);
  }

  log::ScopedCapture capture;
  RadioServer server;
  FastClock clock;
  VirtualSoundDevice device{clock};
  ManualClock stop_clock;  // the stop's own pauses
};

TEST_F(OnDemandSessionTest, ATrackTunedTo428_7PlayedAt432IsRecordedAs432) {
  track("/media/a.flac", 3.0, 48000, 1);
  Result<OnDemandSession> session = start_ondemand_playback(url("/media/a.flac"), 432.0, env(clock));
  ASSERT_TRUE(session.ok()) << session.error();
  std::shared_ptr<PlaybackControl> control = session->control;
  ASSERT_TRUE(eventually([&] { return control->finished.load(); }, kDeadline));
  ASSERT_TRUE(device_released());

  VirtualDeviceRecord r = device.record();
  EXPECT_GE(r.frames_written(), 3u * kRate);
  Result<PitchAnalysis> analysis = analyze_concert_pitch(left(r, 1.0, 2.5), kRate);
  ASSERT_TRUE(analysis.ok()) << analysis.error();
  EXPECT_NEAR(analysis->kammerton_hz, 432.0, 0.5);
  EXPECT_EQ(control->duration_ms, 3000u);

  stop_ondemand_session(std::move(session).value(), stop_clock);
  EXPECT_EQ(stop_clock.total_slept(), 200ms) << "a pause before each of the two joins";
  EXPECT_EQ(tagged(capture.out_lines()), (Lines{
                                             "[OnDemand] Audio: 192 kHz, WASAPI Exclusive (bit-perfect)",
                                             "[OnDemand] Pitching 428.7 Hz → 432.0 Hz (+13.3 cents)",
                                             "[OnDemand] Decoding: 48000Hz, 1 ch, 3000ms → 192000Hz",
                                             "[OnDemand] Sinc resampler: 48000→192000 Hz (ratio 4.0000)",
                                             "[OnDemand] Decode done — dropping sender for audio drain",
                                             "[OnDemand] Playback complete",
                                             "[OnDemand] Session stopped",
                                         }));
  EXPECT_TRUE(tagged(capture.err_lines()).empty());
  auto requests = server.requests("/media/a.flac");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(RadioServer::header(requests[0], "x-ovr-lumirel"), "1");
}

// The catalogue runs the local files' chain: a track above 192 kHz, which SoundTouch
// refuses, is converted before the shift and plays retuned.
TEST_F(OnDemandSessionTest, ATrackAbove192kHzPlaysRetuned) {
  track("/media/studio.flac", 2.0, 384000, 2);
  Result<OnDemandSession> session = start_ondemand_playback(url("/media/studio.flac"), 432.0, env(clock));
  ASSERT_TRUE(session.ok()) << session.error();
  ASSERT_TRUE(eventually([&] { return session->control->finished.load(); }, kDeadline));
  ASSERT_TRUE(device_released());
  VirtualDeviceRecord r = device.record();
  EXPECT_GE(r.frames_written(), 2u * kRate);
  Result<PitchAnalysis> analysis = analyze_concert_pitch(left(r, 0.5, 1.5), kRate);
  ASSERT_TRUE(analysis.ok()) << analysis.error();
  EXPECT_NEAR(analysis->kammerton_hz, 432.0, 0.5);
  EXPECT_TRUE(capture.contains("[OnDemand] Playback complete"));
  stop_ondemand_session(std::move(session).value(), stop_clock);
}

TEST_F(OnDemandSessionTest, AddressesOffTheRadioServerAndPitchesWithoutAShiftFetchNothing) {
  track("/media/a.flac", 1.0);
  const std::string addr = server.address();
  struct Case {
    std::string url;
    double target_hz;
    std::string expected;
  };
  const Case cases[] = {
      {"https://" + addr + "@other.example/x", 432.0, "Track address refused: "},
      // The check once read only up to the NUL: the radio host, with the rest unseen.
      {"https://" + addr + std::string("\0@other.example/x", 17), 432.0,
       "Track address refused: refused URL: it holds a control character"},
      {"https://user:pw@" + addr + "/media/a.flac", 432.0, "Track address refused: "},
      {"http://" + addr + "/media/a.flac", 432.0, "Track address refused: "},
      {"https://localhost.example/media/a.flac", 432.0, "Track address refused: not on the radio server"},
      {"https://127.0.0.1:1/media/a.flac", 432.0, "Track address refused: not on the radio server"},
      {"/media/a.flac", 432.0, "Track address refused: "},
      {url("/media/a.flac"), 0.0, "Invalid target pitch"},
      {url("/media/a.flac"), -432.0, "Invalid target pitch"},
      {url("/media/a.flac"), std::nan(""), "Invalid target pitch"},
      {url("/media/a.flac"), INFINITY, "Invalid target pitch"},
      // Finite shifts that SoundTouch crashes on, misses or never finishes.
      {url("/media/a.flac"), 0.001, "Invalid target pitch"},
      {url("/media/a.flac"), 219.9, "Invalid target pitch"},
      {url("/media/a.flac"), 880.1, "Invalid target pitch"},
      {url("/media/a.flac"), 1e308, "Invalid target pitch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url + " at " + std::to_string(c.target_hz));
    Result<OnDemandSession> session = start_ondemand_playback(c.url, c.target_hz, env(clock));
    ASSERT_FALSE(session.ok());
    EXPECT_EQ(session.error().substr(0, c.expected.size()), c.expected);
    EXPECT_EQ(session.error().find("pw"), std::string::npos) << "credentials never reach a text";
  }
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(device.record().calls.empty());
  EXPECT_TRUE(tagged(capture.out_lines()).empty());
}

TEST_F(OnDemandSessionTest, ADownloadThatStallsTimesOutAndItsConnectionCloses) {
  track("/media/slow.wav", 10.0);
  server.script({{"match", "/media/slow.wav"}, {"stall_after", 1000}});
  GatedClock manual;
  auto start = std::async(std::launch::async,
                          [&] { return start_ondemand_playback(url("/media/slow.wav"), 432.0, env(manual)); });
  ASSERT_TRUE(server.wait_requests("/media/slow.wav", 1));
  manual.open();
  Result<OnDemandSession> session = start.get();
  ASSERT_FALSE(session.ok());
  EXPECT_EQ(session.error(), "Download timeout");
  EXPECT_EQ(manual.total_slept(), 16s) << "the first check at 16 s or more fails, after 50 ms pauses";
  EXPECT_TRUE(server.wait_closed("/media/slow.wav")) << "the download must not outlive its start";
  EXPECT_TRUE(device.record().calls.empty()) << "no output is opened";
}

TEST_F(OnDemandSessionTest, AStopDuringTheWaitEndsTheStartAndTheDownload) {
  track("/media/slow.wav", 10.0);
  server.script({{"match", "/media/slow.wav"}, {"stall_after", 1000}});
  auto control = std::make_shared<PlaybackControl>();
  auto start = std::async(std::launch::async, [&] {
    return start_ondemand_playback(url("/media/slow.wav"), 432.0, env(system_clock()), control);
  });
  ASSERT_TRUE(server.wait_requests("/media/slow.wav", 1));
  control->finish();
  Result<OnDemandSession> session = start.get();
  ASSERT_FALSE(session.ok());
  EXPECT_EQ(session.error(), "Download stopped");
  EXPECT_TRUE(server.wait_closed("/media/slow.wav"));
  EXPECT_TRUE(device.record().calls.empty());
}

TEST_F(OnDemandSessionTest, ALargeTrackStartsBeforeItsDownloadEndsAndTheStopEndsBoth) {
  track("/media/big.wav", 10.0);  // about 1.7 MB
  server.script({{"match", "/media/big.wav"}, {"stall_after", 400000}});
  Result<OnDemandSession> session = start_ondemand_playback(url("/media/big.wav"), 428.7, env(clock));
  ASSERT_TRUE(session.ok()) << session.error();
  EXPECT_TRUE(capture.contains("[OnDemand] Pitching 428.7 Hz → 428.7 Hz (+0.0 cents)"));
  // The decode thread plays what arrived and then waits in a read for the rest.
  ASSERT_TRUE(device.wait_until([](const VirtualDeviceRecord& r) { return r.frames_written() > kRate; }, kDeadline));
  auto connections = server.records()["connections"];
  ASSERT_EQ(connections.size(), 1u);
  EXPECT_TRUE(connections[0]["closed_ms"].is_null()) << "the download still runs";
  EXPECT_FALSE(session->control->finished.load());

  stop_ondemand_session(std::move(session).value(), stop_clock);
  EXPECT_TRUE(server.wait_closed("/media/big.wav"));
  EXPECT_TRUE(device_released());
  EXPECT_TRUE(capture.contains("[OnDemand] Session stopped"));
  EXPECT_FALSE(capture.contains("[OnDemand] Playback complete"));
}

// A download that stalls past its limit cuts the track off mid-way: the log says so,
// and says why the decoding ended.
TEST_F(OnDemandSessionTest, ATrackWhoseDownloadStallsSaysWhyItEnded) {
  track("/media/cut.wav", 10.0);
  server.script({{"match", "/media/cut.wav"}, {"stall_after", 400000}});
  OnDemandPlaybackEnv e = env(clock);
  e.chunk_timeout = 500ms;
  Result<OnDemandSession> session = start_ondemand_playback(url("/media/cut.wav"), 432.0, e);
  ASSERT_TRUE(session.ok()) << session.error();
  const Lines expected = {"[OnDemand] Download stalled: no data for 500 ms",
                          std::string(kOnDemandEndedPrefix) + "Decode: Invalid data found when processing input"};
  EXPECT_TRUE(eventually([&] { return tagged(capture.err_lines()) == expected; }, kDeadline))
      << testing::PrintToString(tagged(capture.err_lines()));
  EXPECT_TRUE(session->control->finished);
  EXPECT_FALSE(capture.contains("[OnDemand] Playback complete"));
  stop_ondemand_session(std::move(session).value(), stop_clock);
}

// A body cut off after 300 kB: what arrived sounds to its end, and the playback reads
// as over only then, its position where the sound ended.
TEST_F(OnDemandSessionTest, ABodyCutShortPlaysWhatArrivedThenEnds) {
  for (const char* path : {"/media/cut.flac", "/media/cut.wav"}) {
    SCOPED_TRACE(path);
    capture.sink().clear();
    track(path, 60.0);  // a sine packs tight: 300 kB of FLAC hold about 10 s
    server.script({{"match", path}, {"close_after", 300000}});
    const std::uint64_t written = device.record().frames_written();
    Result<OnDemandSession> session = start_ondemand_playback(url(path), 432.0, env(clock));
    ASSERT_TRUE(session.ok()) << session.error();
    std::shared_ptr<PlaybackControl> control = session->control;
    ASSERT_TRUE(eventually([&] { return control->finished.load(); }, kDeadline));
    ASSERT_TRUE(device_released());
    const double played_ms = double(device.record().frames_written() - written) / kRate * 1000;
    EXPECT_EQ(tagged(capture.err_lines()).back(),
              std::string(kOnDemandEndedPrefix) + "Decode: Invalid data found when processing input");
    EXPECT_GT(played_ms, 1000.0);
    EXPECT_LT(played_ms, 50000.0);
    EXPECT_NEAR(double(control->position_ms), played_ms, 150.0);
    stop_ondemand_session(std::move(session).value(), stop_clock);
  }
}

// A body that gives no audio (an error page sent in place of the track, a rate the
// converter cannot serve) fails the play with the decoder's text, as an own file does:
// nothing is played, the device and the download are let go.
TEST_F(OnDemandSessionTest, DownloadsThatBringNoAudioFailThePlayWithTheDecodersText) {
  struct Case {
    const char* name;
    std::string url;
    std::string failure;
  };
  // A rate the converter cannot serve (at 1 Hz it took gigabytes): the open refuses it.
  track("/media/slow.wav", 2.0, 999, 1);
  server.script({{"match", "/media/error.flac"}, {"status", 500}, {"body", "Internal Server Error: disk gone"}});
  const Case cases[] = {
      {"an error status with a short body", url("/media/none.flac"), std::string(kNoAudioDecoded)},
      {"an error status with a text body", url("/media/error.flac"), std::string(kNoAudioDecoded)},
      {"a rate outside the played bounds", url("/media/slow.wav"),
       "Failed to create decoder: unsupported sample rate 999 Hz (1000 to 768000 Hz are played)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    capture.sink().clear();
    OnDemandPlaybackEnv e = env(clock);
    std::atomic<int> running{0};
    e.spawn = [&running](std::string name, std::function<void()> body) {
      running.fetch_add(1);
      return spawn_thread(std::move(name), [&running, body = std::move(body)] {
        body();
        running.fetch_sub(1);
      });
    };
    const std::uint64_t played_before = device.record().frames_written();
    Result<OnDemandSession> session = start_ondemand_playback(c.url, 432.0, e);
    ASSERT_FALSE(session.ok());
    EXPECT_EQ(session.error(), c.failure);
    EXPECT_TRUE(device_released());
    EXPECT_EQ(device.record().frames_written(), played_before);
    EXPECT_EQ(tagged(capture.err_lines()), Lines{std::string(kOnDemandEndedPrefix) + c.failure});
    EXPECT_EQ(running.load(), 0) << "the download and the decode thread have ended";
  }
}

// A server that cannot be reached gives no byte: the play fails with the reason, opens no
// device and leaves no download behind.
TEST_F(OnDemandSessionTest, ADownloadThatFailsBeforeItsFirstByteFailsThePlay) {
  RadioSettings unreachable = server.settings();
  unreachable.address = "127.0.0.1:1";
  OnDemandPlaybackEnv e{device, clock, unreachable};
  Result<OnDemandSession> session = start_ondemand_playback("https://127.0.0.1:1/media/a.flac", 432.0, e);
  ASSERT_FALSE(session.ok());
  EXPECT_EQ(session.error().rfind("Download failed: Request: ", 0), 0u) << session.error();
  EXPECT_TRUE(device.record().calls.empty()) << "no output is opened";
  Lines errors = tagged(capture.err_lines());
  ASSERT_EQ(errors.size(), 1u) << testing::PrintToString(errors);
  EXPECT_EQ(errors[0].rfind("[OnDemand] Request: ", 0), 0u);
}

// A decode thread caught where it never looks at the stop (a shift that does not
// return): the stop releases the device and the download, gives up on the thread after
// its bound and answers.
TEST_F(OnDemandSessionTest, AStopLeavesADecodeThreadThatDoesNotEndAndAnswers) {
  track("/media/a.flac", 3.0);
  testing_support::StuckThreads stuck({"OnDemandDecode"});
  OnDemandPlaybackEnv e = env(clock);
  e.spawn = stuck.spawner();
  Result<OnDemandSession> session = start_ondemand_playback(url("/media/a.flac"), 432.0, e);
  ASSERT_TRUE(session.ok()) << session.error();

  auto stopped =
      std::async(std::launch::async, [&] { stop_ondemand_session(std::move(session).value(), stop_clock); });
  ASSERT_EQ(stopped.wait_for(kOnDemandThreadsEndWait + kDeadline), std::future_status::ready);
  EXPECT_EQ(tagged(capture.err_lines()), Lines{std::string(kOnDemandDecodeLeft)});
  EXPECT_TRUE(capture.contains("[OnDemand] Session stopped"));
  EXPECT_TRUE(device_released());
  EXPECT_TRUE(server.wait_closed("/media/a.flac"));
  stuck.release();
  EXPECT_TRUE(stuck.wait_ended());
}

// A start that fails waited for its download without a bound: one stuck where it never
// looks at the stop held the command, and every later one behind it, for ever.
TEST_F(OnDemandSessionTest, AFailedStartLeavesADownloadThatDoesNotEndAndAnswers) {
  testing_support::StuckThreads stuck({"OnDemandDL"});
  ManualClock start_clock;  // the 15 s wait for bytes passes at once
  OnDemandPlaybackEnv e = env(start_clock);
  e.spawn = stuck.spawner();
  auto started = std::async(std::launch::async, [&] { return start_ondemand_playback(url("/media/a.flac"), 432.0, e); });
  const bool answered = started.wait_for(kOnDemandThreadsEndWait + kDeadline) == std::future_status::ready;
  stuck.release();  // lets a start that hangs end, so the test reports it instead of hanging
  ASSERT_TRUE(answered) << "the failed start waited for its download without a bound";
  Result<OnDemandSession> session = started.get();
  ASSERT_FALSE(session.ok());
  EXPECT_EQ(session.error(), "Download timeout");
  EXPECT_EQ(tagged(capture.err_lines()), Lines{std::string(kOnDemandDownloadLeft)});
  EXPECT_TRUE(device.record().calls.empty());
  EXPECT_TRUE(stuck.wait_ended());
}

TEST_F(OnDemandSessionTest, ADecodeThreadThatCannotStartReleasesTheOutputAndTheDownload) {
  track("/media/big.wav", 10.0);
  server.script({{"match", "/media/big.wav"}, {"stall_after", 400000}});
  OnDemandPlaybackEnv e = env(clock);
  int spawned = 0;
  e.spawn = [&spawned](std::string name, std::function<void()> body) -> Result<ThreadHandle> {
    if (++spawned == 2) return fail("Resource temporarily unavailable");
    return spawn_thread(std::move(name), std::move(body));
  };
  Result<OnDemandSession> session = start_ondemand_playback(url("/media/big.wav"), 432.0, e);
  ASSERT_FALSE(session.ok());
  EXPECT_EQ(session.error(), "Failed to spawn decode thread: Resource temporarily unavailable");
  EXPECT_TRUE(device_released());
  EXPECT_TRUE(server.wait_closed("/media/big.wav"));
}

}  // namespace
}  // namespace lumirel
