// test-labels: concurrency
#include "local/local_session.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <future>

#include "audio/output_queue.h"
#include "common/log.h"
#include "local/local_decode_thread.h"
#include "playback/decode_loop.h"
#include "platform/sound/virtual_sound_device.h"
#include "support/audio_fixtures.h"
#include "support/eventually.h"
#include "support/fifo.h"
#include "support/stuck_threads.h"
#include "support/temp_dir.h"

namespace lumirel {
namespace {

using namespace std::chrono_literals;
using testing_support::eventually;
using testing_support::TempDir;
using Lines = std::vector<std::string>;

// Outer bound for every wait on a real thread, the device or a future here; when a condition never
// comes true, the test fails after this long instead of hanging.
constexpr auto kDeadline = 20s;

// Keeps the lines that begin with `tag`, in their order. `rfind(tag, 0)` can only match at
// position 0, so this is a prefix test: "[Local] Source: 44100 Hz" is kept for "[Local]" and
// "[WASAPI] Device released" is dropped. No match gives an empty vector.
Lines tagged(const Lines& lines, std::string_view tag) {
  Lines out;
  for (const auto& l : lines)
    if (l.rfind(tag, 0) == 0) out.push_back(l);
  return out;
}

// Each test gets a fresh temp folder, log capture, manual clock and virtual device, with `env`
// bound to that device and clock. The device's record is never reset inside a test, so its calls
// and frame counts add up across the cases of a loop.
class LocalSessionTest : public ::testing::Test {
 protected:
  // By default the device grants exclusive mode at 192 kHz; a test that needs another answer
  // builds its own device or changes this one.
  LocalSessionTest() { device.accept(192000, ShareMode::exclusive); }

  // Writes one stereo 440 Hz sine of `seconds` at `rate` under `name` and returns its path. The
  // data is always WAV, whatever the extension: "real.flac" holds WAV data, which is how the
  // extension-only tests get real audio.
  std::string wav(const std::string& name, double seconds = 1.0, std::uint32_t rate = 44100) {
    auto path = dir.file(name);
    testing_support::write_wav(path, testing_support::make_sine(440, seconds, rate, 2));
    return path.string();
  }
  // True once no client holds the device, polled up to kDeadline; false if a client is still open
  // by then.
  bool device_released() {
    return device.wait_until([](const VirtualDeviceRecord& r) { return r.open_clients == 0; }, kDeadline);
  }

  TempDir dir;
  log::ScopedCapture capture;
  ManualClock clock;
  VirtualSoundDevice device{clock};
  LocalPlaybackEnv env{device, clock};
  ManualClock stop_clock;  // the stop's own pause, apart from the output's polling
};

// Each path fails inside start_local_playback, before any thread, log line or device call.
TEST_F(LocalSessionTest, RefusedAndUnopenableFilesStartNothing) {
  std::ofstream(dir.file("notes.flac")) << std::string("fLaC\0\0", 6);  // a FLAC start that breaks off
  const std::string real = wav("real.flac");
  struct Case {
    std::string path;
    std::string expected_prefix;
  };
  // The same text comes from a path that names nothing and from one with a NUL inside, since the
  // bytes after the NUL stay part of the name.
  const std::string missing_text = "Cannot open: No such file or directory";
  // Lossy extensions are refused by name in any letter case (MP3, Ogg). The 999 Hz and 768001 Hz
  // files sit just outside the 1000 to 768000 Hz range, and the .m4a one shows that the [MF] path
  // gives the same range text.
  const Case cases[] = {
      {dir.file("Song.MP3").string(), "Lossy format (mp3) not supported — please re-rip as FLAC or WAV"},
      {dir.file("a.Ogg").string(), "Lossy format (ogg) not supported — please re-rip as FLAC or WAV"},
      {dir.file("b.opus").string(), "Lossy format (opus) not supported — please re-rip as FLAC or WAV"},
      {dir.file("gone.flac").string(), missing_text},
      {real + std::string("\0.txt", 5), missing_text},  // never cut at the NUL
      {dir.file("notes.flac").string(), "Failed to probe format: "},
      {dir.file("x.M4A").string(), "[MF] Cannot open file: "},
      {dir.file("y.aac").string() + std::string("\0", 1), missing_text},
      // Rates the converter cannot serve (it would take gigabytes at 1 Hz).
      {wav("slow.wav", 2.0, 999), "Failed to create decoder: unsupported sample rate 999 Hz (1000 to 768000 Hz are played)"},
      {wav("fast.wav", 0.01, 768001), "Failed to create decoder: unsupported sample rate 768001 Hz (1000 to 768000 Hz are played)"},
      {wav("slow.m4a", 2.0, 999), "[MF] GetCurrentMediaType: unsupported sample rate 999 Hz (1000 to 768000 Hz are played)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Cleared per case, so a "[Local]" line can only come from this case.
    capture.sink().clear();
    Result<LocalSession> session = start_local_playback(c.path, 440.0, 432.0, env);
    ASSERT_FALSE(session.ok());
    // Only the prefix is compared, because the probe and [MF] texts go on with details from the
    // library.
    EXPECT_EQ(session.error().substr(0, c.expected_prefix.size()), c.expected_prefix);
    EXPECT_TRUE(tagged(capture.out_lines(), "[Local]").empty());
    // The record is shared by all cases, so an empty list here also shows that no earlier case
    // reached the device.
    EXPECT_TRUE(device.record().calls.empty()) << "the device is not even probed";
  }
}

// SoundTouch crashed on 440 -> 0.001 Hz and never finished 440 -> 1e6 Hz: such a target
// is refused before the file or the device is touched, with or without a source pitch.
TEST_F(LocalSessionTest, ATargetOutsideTheConcertPitchesStartsNothing) {
  const std::string real = wav("real.flac");
  // The bad targets lie just outside the accepted span (219.9, 880.1) or far outside it (down to
  // 1e-300, up to 1e308). Each is tried with a source pitch and without one, for 14 starts, and
  // each must give the same text.
  for (double target : {0.001, 1e-300, 4.0, 219.9, 880.1, 1e6, 1e308}) {
    for (std::optional<double> source : {std::optional<double>(440.0), std::optional<double>()}) {
      SCOPED_TRACE(std::to_string(target) + (source ? " from 440" : " without a source"));
      capture.sink().clear();
      Result<LocalSession> session = start_local_playback(real, source, target, env);
      ASSERT_FALSE(session.ok());
      EXPECT_EQ(session.error(), "Invalid target pitch");
      EXPECT_TRUE(tagged(capture.out_lines(), "[Local]").empty());
      EXPECT_TRUE(device.record().calls.empty()) << "the device is not even probed";
    }
  }
}

// The open of a FIFO waits for a writer: a start holding its turn at the start gate did,
// and every later command waited behind it. Such paths fail at once, as does a folder.
TEST_F(LocalSessionTest, PathsThatAreNotRegularFilesFailAtOnce) {
  // Both FIFOs and the folder exist before the loop; the first FIFO is reused below for the decode
  // thread's own open.
  ASSERT_TRUE(testing_support::make_fifo(dir.file("pipe.flac")));
  ASSERT_TRUE(testing_support::make_fifo(dir.file("pipe.m4a")));
  std::filesystem::create_directory(dir.file("folder.wav"));
  struct Case {
    std::string name;
    std::string text;
  };
  const Case cases[] = {
      {"pipe.flac", "Cannot open: Not a regular file"},
      {"pipe.m4a", "[MF] Cannot open file: Not a regular file (0xC00D36C4)"},
      {"folder.wav", "Cannot open: Not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file(c.name).string();
    // An empty result means the call did not return within returns_within's bound, which the
    // assertion reports as a wait on the path.
    auto started = testing_support::returns_within(path, [&] {
      return start_local_playback(path, 440.0, 432.0, env);
    });
    ASSERT_TRUE(started.has_value()) << "the start waited on the path";
    ASSERT_FALSE(started->ok());
    EXPECT_EQ(started->error(), c.text);
    EXPECT_TRUE(device.record().calls.empty());
  }

  // The decode thread opens the path again; by then it may name a FIFO too.
  auto [sender, receiver] = make_output_queue(8);
  auto control = std::make_shared<PlaybackControl>();
  const std::string fifo = dir.file("pipe.flac").string();
  // The lambda is mutable so the sender it captured can be moved again into decode_local_file.
  auto decoded = testing_support::returns_within(dir.file("pipe.flac"), [&, s = std::move(sender)]() mutable {
    // `false` picks the path whose texts have no "[MF]" prefix, the same flag as `native` in
    // EveryWayOutOfTheDecodeThreadSetsFinished.
    return decode_local_file(std::move(s), fifo, control, 0.0, 44100, false, clock);
  });
  ASSERT_TRUE(decoded.has_value()) << "the decode thread waited on the path";
  ASSERT_FALSE(decoded->ok());
  EXPECT_EQ(decoded->error(), "Open: Not a regular file");
  // Even a decode that fails at its open sets `finished`, so anything waiting on the control sees
  // the end.
  EXPECT_TRUE(control->finished);
}

TEST_F(LocalSessionTest, StartsOnTheModeTheDeviceGivesAndLogsEachStep) {
  struct Case {
    const char* name;
    std::function<void(VirtualSoundDevice&)> setup;
    std::string audio_line;
  };
  // The 96 kHz device grants only 96000, so the start settles on that rate. The busy device
  // refuses exclusive mode and the start falls back to shared at 192 kHz, with no "(bit-perfect)"
  // in the line.
  const Case cases[] = {
      {"exclusive 192 kHz", [](VirtualSoundDevice& d) { d.accept(192000, ShareMode::exclusive); },
       "[Local] Audio: 192 kHz, WASAPI Exclusive (bit-perfect)"},
      {"exclusive 96 kHz only", [](VirtualSoundDevice& d) { d.accept(96000, ShareMode::exclusive); },
       "[Local] Audio: 96 kHz, WASAPI Exclusive (bit-perfect)"},
      {"busy elsewhere: shared",
       [](VirtualSoundDevice& d) {
         d.accept(192000, ShareMode::exclusive);
         d.set_busy(true);
       },
       "[Local] Audio: 192 kHz, WASAPI Shared"},
  };
  const std::string path = wav("tone.flac");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A clock and device of its own per case, so each setup starts without the fixture device's
    // grant or the records of earlier cases.
    ManualClock case_clock;
    VirtualSoundDevice case_device(case_clock);
    c.setup(case_device);
    capture.sink().clear();

    Result<LocalSession> session = start_local_playback(path, 440.0, 432.0, {case_device, case_clock});
    ASSERT_TRUE(session.ok()) << session.error();
    Lines local = tagged(capture.out_lines(), "[Local]");
    // At least the source, audio and pitch lines must come first, in that order; later [Local]
    // lines are not checked.
    ASSERT_GE(local.size(), 3u);
    EXPECT_EQ(local[0], "[Local] Source: 44100 Hz");
    EXPECT_EQ(local[1], c.audio_line);
    // 1200 × log2(432 / 440) = −31.77, printed to one decimal as −31.8¢.
    EXPECT_EQ(local[2], "[Local] Pitch: 440.0→432.0 Hz (-31.8¢)");
    // The one-second tone plays to its end before the stop, so the stop meets a session that has
    // already finished.
    ASSERT_TRUE(eventually([&] { return session->control->finished.load(); }, kDeadline));
    stop_local_session(std::move(session).value(), stop_clock);
    EXPECT_TRUE(case_device.wait_until([](const VirtualDeviceRecord& r) { return r.open_clients == 0; }, kDeadline));
  }
}

TEST_F(LocalSessionTest, ExtensionsDecideThePathNotTheContent) {
  // WAV data under names without a usable extension still probes (the hint only weighs).
  for (const char* name : {"noext", "ends.", "LOUD.WAV", ".hidden"}) {
    SCOPED_TRACE(name);
    std::string path = wav(name);
    Result<LocalSession> session = start_local_playback(path, std::nullopt, 432.0, env);
    ASSERT_TRUE(session.ok()) << session.error();
    stop_local_session(std::move(session).value(), stop_clock);
  }
  // Each session was stopped inside the loop; the device must be free once they are all gone.
  EXPECT_TRUE(device_released());
}

TEST(LocalPitchCents, ShiftsOnlyBetweenUsablePitches) {
  const double nan = std::nan("");
  const double inf = INFINITY;
  char huge_text[400];  // the line shows every digit of 1e308
  // "%.1f" writes all 309 integer digits of 1e308 plus ".0", which is 311 characters.
  std::snprintf(huge_text, sizeof huge_text, "%.1f", 1e308);
  const std::string huge = huge_text;
  ASSERT_EQ(huge.size(), 311u);
  struct Case {
    const char* name;
    std::optional<double> source;
    double target;
    double cents;
    std::string line;
  };
  // 220 and 880 are accepted as pitches while 219.9 and 880.1 are not. 220→880 is 1200 × log2(4) =
  // +2400¢, and 428.7→432 is 1200 × log2(432 / 428.7) ≈ +13.27, logged as +13.3¢. A source of
  // 1e-300 prints as "0.0" at one decimal. Every invalid pair gives 0 cents.
  const Case cases[] = {
      {"no measured pitch", std::nullopt, 432.0, 0.0, "[Local] No Kammerton — passthrough"},
      {"equal pitches", 432.0, 432.0, 0.0, "[Local] Pitch: 432.0→432.0 Hz (+0.0¢)"},
      {"down to 432", 440.0, 432.0, 1200 * std::log2(432.0 / 440.0), "[Local] Pitch: 440.0→432.0 Hz (-31.8¢)"},
      {"up from the base", 428.7, 432.0, 1200 * std::log2(432.0 / 428.7), "[Local] Pitch: 428.7→432.0 Hz (+13.3¢)"},
      {"zero source", 0.0, 432.0, 0.0, "[Local] Invalid Kammerton (0.0→432.0 Hz) — passthrough"},
      {"negative target", 440.0, -432.0, 0.0, "[Local] Invalid Kammerton (440.0→-432.0 Hz) — passthrough"},
      {"zero target", 440.0, 0.0, 0.0, "[Local] Invalid Kammerton (440.0→0.0 Hz) — passthrough"},
      {"NaN source", nan, 432.0, 0.0, "[Local] Invalid Kammerton (nan→432.0 Hz) — passthrough"},
      {"infinite target", 440.0, inf, 0.0, "[Local] Invalid Kammerton (440.0→inf Hz) — passthrough"},
      {"both infinite", inf, inf, 0.0, "[Local] Invalid Kammerton (inf→inf Hz) — passthrough"},
      // Finite, but beyond what the shifter serves.
      {"tiny source", 1e-300, 432.0, 0.0, "[Local] Invalid Kammerton (0.0→432.0 Hz) — passthrough"},
      {"low source", 219.9, 432.0, 0.0, "[Local] Invalid Kammerton (219.9→432.0 Hz) — passthrough"},
      {"high source", 880.1, 432.0, 0.0, "[Local] Invalid Kammerton (880.1→432.0 Hz) — passthrough"},
      {"huge target", 440.0, 1e308, 0.0,
       "[Local] Invalid Kammerton (440.0→" + huge + " Hz) — passthrough"},
      {"two octaves up", 220.0, 880.0, 2400.0, "[Local] Pitch: 220.0→880.0 Hz (+2400.0¢)"},
      {"two octaves down", 880.0, 220.0, -2400.0, "[Local] Pitch: 880.0→220.0 Hz (-2400.0¢)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A capture per case, so the check below sees only this call's lines: exactly one line per
    // call.
    log::ScopedCapture capture;
    double cents = local_pitch_cents(c.source, c.target);
    EXPECT_DOUBLE_EQ(cents, c.cents);
    EXPECT_EQ(capture.out_lines(), Lines{c.line});
  }
}

TEST_F(LocalSessionTest, AThreadThatCannotStartReleasesTheOutputAndKeepsNothing) {
  for (const char* refused : {"LocalOpen", "LocalDecode"}) {
    SCOPED_TRACE(refused);
    capture.sink().clear();
    // Refuses only the thread with the chosen name and spawns any other. The lambda stays in `env`
    // until the next iteration replaces it.
    env.spawn = [refused](std::string name, std::function<void()> body) -> Result<ThreadHandle> {
      if (name == refused) return fail("Resource temporarily unavailable");
      return spawn_thread(std::move(name), std::move(body));
    };
    Result<LocalSession> session = start_local_playback(wav("tone.flac"), 440.0, 432.0, env);
    ASSERT_FALSE(session.ok());
    // Both refusals give the same text, whichever of the two threads could not start.
    EXPECT_EQ(session.error(), "Failed to spawn decode thread: Resource temporarily unavailable");
    // The output was stopped, not merely dropped: the device is free when the start returns.
    VirtualDeviceRecord record = device.record();
    // No client is left open and no frame was written, whichever thread was refused.
    EXPECT_EQ(record.open_clients, 0);
    EXPECT_EQ(record.frames_written(), 0u);
    // Without its file opened the play never reaches the device.
    EXPECT_EQ(capture.contains("[WASAPI] Device released"), std::string(refused) == "LocalDecode");
  }
}

// A file whose open or first reads do not return (a share whose server is gone): the
// start gives up on it within its bound with a text the listener reads, releases the
// device, and leaves the thread in its read; one ended meanwhile answers at once.
TEST_F(LocalSessionTest, AFileThatGivesNoAudioWithinTheBoundFailsThePlayAndItsThreadIsLeft) {
  struct Case {
    const char* stuck;  // the thread that never comes back
    bool ended;         // the start is ended (its `finished` set) while it waits
  };
  // Each thread is held in turn. The last case ends the start through its control while the open
  // is held.
  const Case cases[] = {{"LocalOpen", false}, {"LocalDecode", false}, {"LocalOpen", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.stuck) + (c.ended ? ", ended" : ""));
    capture.sink().clear();
    // Only the thread named `stuck` is held; wait_stuck and release act on it.
    testing_support::StuckThreads stuck({c.stuck});
    env.spawn = stuck.spawner();
    auto control = std::make_shared<PlaybackControl>();
    // The start runs on its own thread because it blocks while a spawned thread is held. The
    // shared control lets the test end it from outside.
    auto started = std::async(std::launch::async, [&] { return start_local_playback(wav("tone.flac"), 440.0, 432.0, env, control); });
    ASSERT_TRUE(stuck.wait_stuck(1));
    // Time is taken only once the thread is held, so `waited` measures the start's own wait after
    // that point.
    const auto sent = std::chrono::steady_clock::now();
    if (c.ended) control->finish();
    // The start may use its whole first-block wait, so the bound is that wait plus kDeadline.
    ASSERT_EQ(started.wait_for(kLocalFirstBlockWait + kDeadline), std::future_status::ready);
    Result<LocalSession> session = started.get();
    const auto waited = std::chrono::steady_clock::now() - sent;
    ASSERT_FALSE(session.ok());
    if (c.ended) {
      EXPECT_EQ(session.error(), kLocalStartGivenUp);
      EXPECT_LT(waited, kLocalFirstBlockWait) << "the end of the start is seen at once";
    } else {
      EXPECT_EQ(session.error(), kLocalFileNotAnswering);
      EXPECT_TRUE(capture.contains(kLocalFileLeft));
    }
    EXPECT_TRUE(device_released());
    // Released only after the checks, and its end is awaited, so no held thread carries over into
    // the next case, which shares `env` and the device.
    stuck.release();
    EXPECT_TRUE(stuck.wait_ended());
  }
}

TEST_F(LocalSessionTest, StopReleasesTheOutputAndTheDecodeThreadEvenFromAFullQueue) {
  device.set_draining(false);  // the device never plays: the queue fills and the decoder blocks in a send
  Result<LocalSession> session = start_local_playback(wav("long.flac", 30.0), 440.0, 432.0, env);
  ASSERT_TRUE(session.ok());
  std::shared_ptr<PlaybackControl> control = session->control;
  // Frames on the device show that the output runs before the stop is sent.
  ASSERT_TRUE(device.wait_until([](const VirtualDeviceRecord& r) { return r.frames_written() > 0; }, kDeadline));

  // The stop runs on its own thread, so a stop that blocks shows up as a timeout rather than
  // hanging the test.
  auto stopped = std::async(std::launch::async, [&] { stop_local_session(std::move(session).value(), stop_clock); });
  ASSERT_EQ(stopped.wait_for(kDeadline), std::future_status::ready);

  VirtualDeviceRecord record = device.record();
  EXPECT_EQ(record.open_clients, 0) << "the output thread was waited for";
  // The stop's pause is measured on its own clock: 100 ms in total, with nothing added by the
  // blocked decoder.
  EXPECT_EQ(stop_clock.total_slept(), 100ms);
  EXPECT_TRUE(control->finished);
  EXPECT_EQ(tagged(capture.out_lines(), "[Local]").back(), "[Local] Session stopped");
  EXPECT_FALSE(capture.contains("[Local] Playback complete"));
  // Only the test's copy is left, so the decode thread has returned and dropped its share.
  EXPECT_EQ(control.use_count(), 1) << "the decode thread has ended and let go of its control";
}

// A decode thread caught where it never looks at the stop (a shift that does not
// return): the stop releases the device, gives up on the thread after its bound and
// answers; the thread keeps what it owns until it ends by itself.
TEST_F(LocalSessionTest, AStopLeavesADecodeThreadThatDoesNotEndAndAnswers) {
  testing_support::StuckThreads stuck({"LocalDecode"});
  auto control = std::make_shared<PlaybackControl>();
  // The output is opened directly and waited until open, so the session below is wired by hand
  // around a decode thread that is held.
  Result<WasapiOutput> output = start_wasapi_output(192000, true, device, clock);
  ASSERT_TRUE(output.ok()) << output.error();
  ASSERT_TRUE(wait_until_opened(output.value()).ok());
  // The body only holds a copy of `control`; while the thread is held, that copy keeps the use
  // count above one.
  Result<ThreadHandle> thread = stuck.spawner()("LocalDecode", [control] { (void)control; });
  ASSERT_TRUE(thread.ok());
  ASSERT_TRUE(stuck.wait_stuck(1));
  LocalSession session;
  session.output.emplace(std::move(output).value());
  session.control = control;
  session.decode_thread.emplace(std::move(thread).value());
  session.source_reads = std::make_shared<SourceReads>();

  auto stopped = std::async(std::launch::async, [&] { stop_local_session(std::move(session), stop_clock); });
  // The stop may use its whole wait for the decode thread before it leaves the thread, hence this
  // bound.
  ASSERT_EQ(stopped.wait_for(kLocalDecodeEndWait + kDeadline), std::future_status::ready);
  // Exactly one error line, the one saying the decode thread was left.
  EXPECT_EQ(capture.err_lines(), Lines{std::string(kLocalDecodeLeft)});
  EXPECT_EQ(tagged(capture.out_lines(), "[Local]").back(), "[Local] Session stopped");
  EXPECT_EQ(device.record().open_clients, 0);
  EXPECT_TRUE(control->finished);
  EXPECT_GT(control.use_count(), 1) << "the left thread still holds its share";

  stuck.release();
  EXPECT_TRUE(stuck.wait_ended());
  // Once released, the thread ends and its copy goes, leaving only the test's.
  EXPECT_TRUE(eventually([&] { return control.use_count() == 1; }, kDeadline));
}

TEST_F(LocalSessionTest, StoppingAfterTheEndStillPausesThenReturns) {
  Result<LocalSession> session = start_local_playback(wav("short.flac", 0.5), std::nullopt, 432.0, env);
  ASSERT_TRUE(session.ok());
  // Both the flag and the thread's end are awaited, so the stop meets a session that has fully
  // ended.
  ASSERT_TRUE(eventually([&] { return session->control->finished.load(); }, kDeadline));
  ASSERT_TRUE(eventually([&] { return session->decode_thread->finished(); }, kDeadline));
  stop_local_session(std::move(session).value(), stop_clock);
  // Even after the end, the stop takes its full 100 ms pause.
  EXPECT_EQ(stop_clock.total_slept(), 100ms);
  EXPECT_TRUE(capture.contains("[Local] Session stopped"));
}

TEST_F(LocalSessionTest, DroppingASessionSetsFinishedAndBothThreadsEndByThemselves) {
  Result<LocalSession> session = start_local_playback(wav("long.flac", 30.0), 440.0, 432.0, env);
  ASSERT_TRUE(session.ok());
  std::shared_ptr<PlaybackControl> control = session->control;
  // Keep the decode thread's handle only to see it end; the drop lets go of everything else.
  ThreadHandle decode_thread = std::move(*session->decode_thread);
  ASSERT_TRUE(device.wait_until([](const VirtualDeviceRecord& r) { return r.frames_written() > 0; }, kDeadline));
  {
    LocalSession dropped = std::move(session).value();
    LocalSession moved_into = std::move(dropped);  // a moved-from session drops as nothing
  }
  // Dropping a session with no call to stop still sets `finished`.
  EXPECT_TRUE(control->finished);
  // True when the thread ended within the bound.
  EXPECT_TRUE(decode_thread.join_for(kDeadline));
  EXPECT_TRUE(device_released());
  // Only stop_local_session logs "Session stopped"; a drop does not.
  EXPECT_FALSE(capture.contains("[Local] Session stopped"));
}

// Files that open but give no audio "played" as 0:00 / 0:00 in silence and the page
// moved on: the play now fails with the decoder's text, the device released at once.
// A file damaged only partway starts and plays what it holds.
TEST_F(LocalSessionTest, FilesThatOpenButGiveNoAudioFailThePlayWithTheirText) {
  auto whole = dir.file("whole.flac");
  ASSERT_TRUE(testing_support::generate_audio(whole, "0.5*sin(2*PI*440*t)", 6.0, 44100, 2));
  // Where the first audio frame starts. header.flac keeps everything before it, cut-short.flac
  // keeps 3000 bytes more, and third.flac keeps the first third of the 6 s file.
  const std::size_t audio_at = testing_support::flac_audio_offset(whole);
  testing_support::write_cut_copy(whole, dir.file("header.flac"), audio_at);
  testing_support::write_cut_copy(whole, dir.file("cut-short.flac"), audio_at + 3000);
  testing_support::write_cut_copy(whole, dir.file("third.flac"), std::filesystem::file_size(whole) / 3);
  testing_support::write_noise_file(dir.file("noise.flac"), 100000);
  struct Case {
    const char* name;
    std::string text;  // empty: the play starts
  };
  const Case cases[] = {
      {"noise.flac", std::string(kNoAudioDecoded)},
      {"header.flac", std::string(kNoAudioDecoded)},
      {"cut-short.flac", "Decode: Invalid data found when processing input"},
      {"third.flac", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The device's count adds up across cases, so each case compares against what was written
    // before it.
    const std::uint64_t written = device.record().frames_written();
    Result<LocalSession> session = start_local_playback(dir.file(c.name).string(), 440.0, 432.0, env);
    if (!c.text.empty()) {
      ASSERT_FALSE(session.ok());
      EXPECT_EQ(session.error(), c.text);
      VirtualDeviceRecord record = device.record();
      EXPECT_EQ(record.open_clients, 0) << "the output is stopped before the answer";
      EXPECT_EQ(record.frames_written(), written);
      continue;
    }
    ASSERT_TRUE(session.ok()) << session.error();
    ASSERT_TRUE(eventually([&] { return session->control->finished.load(); }, kDeadline));
    // 192000 frames is one second at the 192 kHz the fixture device grants; the first third of a 6
    // s file must give more than that.
    EXPECT_GT(device.record().frames_written(), written + 192000) << "the decodable part sounds";
    stop_local_session(std::move(session).value(), stop_clock);
  }
}

TEST_F(LocalSessionTest, EveryWayOutOfTheDecodeThreadSetsFinished) {
  // Only a FLAC start that breaks off, so probing fails after the open succeeds.
  std::ofstream(dir.file("junk.flac")) << std::string("fLaC\0\0", 6);
  struct Case {
    std::string path;
    bool native;
    std::string result_prefix;
  };
  const Case cases[] = {
      {dir.file("vanished.flac").string(), false, "Open: No such file or directory"},
      {wav("cut.flac") + std::string("\0x", 2), false, "Open: No such file or directory"},
      {dir.file("junk.flac").string(), false, "Failed to probe format: "},
      {dir.file("vanished.m4a").string(), true, "[MF] Cannot open file: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto control = std::make_shared<PlaybackControl>();
    auto [sender, receiver] = make_output_queue(8);
    // Called directly on this thread with the receiver still alive, so the result and the queue
    // can both be checked.
    Result<void> result = decode_local_file(std::move(sender), c.path, control, 0.0, 192000, c.native, clock);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().substr(0, c.result_prefix.size()), c.result_prefix);
    EXPECT_TRUE(control->finished);
    // A zero-wait receive reports `closed`, so the sender was dropped on every failing exit.
    EXPECT_EQ(receiver.receive(0ms).status, ReceiveStatus::closed);
  }
}

}  // namespace
}  // namespace lumirel
