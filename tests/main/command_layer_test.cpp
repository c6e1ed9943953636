// test-labels: concurrency
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <thread>

#include <nlohmann/json.hpp>

#include "common/log.h"
#include "main/command_arguments.h"
#include "main/local_commands.h"
#include "main/position_commands.h"
#include "main/stop_rule.h"
#include "platform/sound/virtual_sound_device.h"
#include "support/audio_fixtures.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace lumirel {
namespace {

using testing_support::TempDir;

// Fixture that runs the command functions directly, without the dispatcher, on a virtual device
// driven by a manual clock. Every pause the commands take is added to the clock's slept total
// instead of being waited out, and no real sound device is opened.
class CommandLayerTest : public ::testing::Test {
 protected:
  // The device is built from the clock and the environment from the device. Members are
  // initialised in declaration order, so clock must stay declared before devices and devices
  // before env. The radio settings are fixed and empty.
  CommandLayerTest() : devices(clock), env{devices, clock, fixed_radio_settings({}), nullptr, nullptr} {}

  // Encodes a sine tone to FLAC in the temp dir and returns its path. The 3 s default is why the
  // position test below expects a duration of 3000 ms.
  std::string sine_flac(const std::string& name, double hz = 440.0, double seconds = 3.0) {
    auto path = dir.file(name);
    testing_support::encode_audio(path, testing_support::make_sine(hz, seconds), "-c:a flac");
    return path.string();
  }

  // Gives the index of the first line equal to text, or lines.size() when it is absent. An absent
  // line therefore compares as later than every present one, so callers that need the line to
  // exist assert index < size first.
  static std::size_t index_of(const std::vector<std::string>& lines, const std::string& text) {
    return std::size_t(std::find(lines.begin(), lines.end(), text) - lines.begin());
  }

  TempDir dir;
  ManualClock clock;
  VirtualSoundDevice devices;
  CommandEnvironment env;
  // A fresh state for each test: its stream stop flag starts set and its session slots start
  // empty, as the first test relies on.
  AppState state;
};

// With no session and no stream, each stop answers "null", prints nothing and touches only the
// stream flag and the clock.
TEST_F(CommandLayerTest, WithNothingPlayingTheStopsFindNothingAndPrintNothing) {
  log::ScopedCapture capture;
  EXPECT_TRUE(state.stream_stop->load());
  // Clearing the flag first lets the test see that stop_all_playback sets it again even when
  // nothing plays.
  state.stream_stop->store(false);

  stop_all_playback(state, env);
  EXPECT_TRUE(state.stream_stop->load());
  // One stop rule costs exactly one kStreamStopPause on the manual clock.
  EXPECT_EQ(clock.total_slept(), kStreamStopPause);

  // The local and tone stops add no pause of their own, which the next check confirms.
  EXPECT_EQ(stop_local(state, env), "null");
  EXPECT_EQ(stop_stimmton(state), "null");
  EXPECT_EQ(clock.total_slept(), kStreamStopPause);  // only stop_stream and the rule pause
  EXPECT_EQ(stop_stream(state, env), "null");
  EXPECT_EQ(clock.total_slept(), 2 * kStreamStopPause);

  // The position and seek commands also answer "null" when the local slot is empty, and they do
  // not create a session.
  EXPECT_EQ(get_local_position(state), "null");
  EXPECT_EQ(seek_local(state, 1500), "null");
  EXPECT_TRUE(capture.lines().empty());
}

TEST_F(CommandLayerTest, PlayLocalTrackStoresTheSessionAndThePositionCommandsFollowIt) {
  std::string flac = sine_flac("tone.flac");
  log::ScopedCapture capture;
  // The braces hold the path, the source pitch and the target pitch, in that order.
  auto answer = play_local_track(state, env, {flac, 440.0, 432.0});
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(answer.value(), "null");

  // The decode thread states the duration once it has opened the file.
  std::string position;
  EXPECT_TRUE(testing_support::eventually([&] {
    position = get_local_position(state);
    // Polls until the duration is no longer reported as 0. Only then has the decode thread opened
    // the file, so the fields below can be checked.
    return position.find("\"duration_ms\":0,") == std::string::npos;
  }));
  EXPECT_EQ(position.rfind("{\"position_ms\":", 0), 0u) << position;
  EXPECT_NE(position.find(",\"duration_ms\":3000,\"playing\":"), std::string::npos) << position;

  EXPECT_EQ(seek_local(state, 1500), "null");
  {
    // The guard holds the slot while the control is read, so no stop can take the session out from
    // under the check.
    auto held = state.local_session->lock();
    ASSERT_TRUE(*held);
    // The decode thread may already have taken the request; either way it was stored whole.
    std::uint64_t pending = (*held)->control->seek_ms.load();
    EXPECT_TRUE(pending == 1500 || pending == 0);
  }

  EXPECT_EQ(stop_local(state, env), "null");
  EXPECT_EQ(get_local_position(state), "null");
  auto out = capture.out_lines();
  // The device is released before the session reports itself stopped. Both lines must be present
  // for this order to mean anything, because index_of gives size() for a missing line.
  EXPECT_LT(index_of(out, "[WASAPI] Device released"), index_of(out, "[Local] Session stopped"));
  EXPECT_TRUE(capture.contains("[Local] Pitch: 440.0→432.0 Hz (-31.8¢)"));
}

TEST_F(CommandLayerTest, ARefusedStartStillStopsWhatWasPlaying) {
  std::string flac = sine_flac("tone.flac");
  ASSERT_TRUE(play_local_track(state, env, {flac, std::nullopt, 432.0}).ok());
  log::ScopedCapture capture;
  // The MP3 file is never created. It is refused by its extension alone, and the refusal names the
  // extension in lower case. The earlier session is already gone, because the stop rule runs
  // before the check.
  auto refused = play_local_track(state, env, {dir.file("Song.MP3").string(), 440.0, 432.0});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Lossy format (mp3) not supported — please re-rip as FLAC or WAV");
  EXPECT_TRUE(capture.contains("[Local] Session stopped"));
  EXPECT_EQ(get_local_position(state), "null");
  // The stream flag is set as well, which shows that the refused start still ran the full stop
  // rule.
  EXPECT_TRUE(state.stream_stop->load());
}

TEST_F(CommandLayerTest, StopRuleStopsTheSlotsInFieldOrder) {
  std::string flac = sine_flac("tone.flac");
  ASSERT_TRUE(play_local_track(state, env, {flac, std::nullopt, 432.0}).ok());
  // The tone session is stored straight into its slot, so the stop rule of a start command does
  // not run. This is the only way both slots are held at the same moment.
  auto tone = start_stimmton_session(440.0, devices, clock);
  ASSERT_TRUE(tone.ok()) << tone.error();
  *state.stimmton_session->lock() = std::move(tone).value();

  log::ScopedCapture capture;
  stop_all_playback(state, env);
  auto out = capture.out_lines();
  std::size_t local = index_of(out, "[Local] Session stopped");
  std::size_t stimmton = index_of(out, "[Stimmton] Stopped");
  ASSERT_LT(local, out.size());
  ASSERT_LT(stimmton, out.size());
  // Local is stopped before the tone, following the order of the slot fields in the state. The
  // tone's fade-out also ends before its stop line.
  EXPECT_LT(local, stimmton);
  EXPECT_LT(index_of(out, "[Stimmton] Fade-out complete"), stimmton);
  EXPECT_FALSE(*state.local_session->lock());
  EXPECT_FALSE(*state.stimmton_session->lock());
}

// A position poll that arrives while a stop holds the slot waits for the stop and then
// finds the slot empty.
TEST_F(CommandLayerTest, APositionPollDuringAStopWaitsAndAnswersNull) {
  std::string flac = sine_flac("tone.flac");
  ASSERT_TRUE(play_local_track(state, env, {flac, std::nullopt, 432.0}).ok());
  log::ScopedCapture capture;

  // The test holds the slot's guard so that the stop and the poll both have to wait. The loops
  // spin until queued() reaches 2 and then 3. This makes sure the stopper is waiting before the
  // poller starts, so the waiters are lined up in a known order.
  auto held = std::make_unique<Slot<LocalSession>::Guard>(state.local_session->lock());
  std::thread stopper([&] { stop_local(state, env); });
  while (state.local_session->queued() < 2) std::this_thread::yield();
  std::string polled;
  std::thread poller([&] { polled = get_local_position(state); });
  while (state.local_session->queued() < 3) std::this_thread::yield();
  // Releasing the guard lets the waiters go in the order they arrived: the stop first, then the
  // poll.
  held.reset();  // the stop goes first, the poll after it
  stopper.join();
  poller.join();
  EXPECT_EQ(polled, "null");
  EXPECT_TRUE(capture.contains("[Local] Session stopped"));
}

TEST_F(CommandLayerTest, ScanAnswersDirectoryNotFoundOnlyForPathsThatDoNotExist) {
  sine_flac("b.flac", 440.0, 0.2);
  sine_flac("a.flac", 440.0, 0.2);
  log::ScopedCapture capture;
  // The embedded-NUL path is the temp dir followed by a NUL byte and "x". If it were cut at the
  // NUL it would name the existing dir, so the "not found" answer shows it is taken whole. A
  // regular file is found but lists nothing.
  struct Case {
    std::string name, path;
    bool found;
  } cases[] = {
      {"missing", dir.file("nope").string(), false},
      {"embedded NUL", dir.path().string() + std::string("\0x", 2), false},
      {"a regular file lists nothing", dir.file("a.flac").string(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = scan_local_directory(c.path);
    if (c.found) {
      ASSERT_TRUE(answer.ok());
      EXPECT_EQ(answer.value(), "[]");
    } else {
      ASSERT_FALSE(answer.ok());
      EXPECT_EQ(answer.error(), "Directory not found");
    }
  }
  // b was written before a, yet a's entry comes first, so the listing is sorted by name and not by
  // write order. A plain tone file carries no kammerton, which is written as null.
  auto listed = scan_local_directory(dir.path().string());
  ASSERT_TRUE(listed.ok());
  EXPECT_LT(listed.value().find("\"filename\":\"a\""), listed.value().find("\"filename\":\"b\""));
  EXPECT_NE(listed.value().find("\"kammerton\":null"), std::string::npos);
}

TEST_F(CommandLayerTest, AnalyzeAnswersTheAnalysisOrItsFailureText) {
  std::string flac = sine_flac("a440.flac", 440.0, 4.0);
  auto analysis = analyze_local_track(flac);
  ASSERT_TRUE(analysis.ok()) << analysis.error();
  EXPECT_EQ(analysis.value().rfind("{\"kammerton_hz\":440.0", 0), 0u) << analysis.value();
  EXPECT_NE(analysis.value().find("\"nearest_tuning\":\"ISO Standard (440 Hz)\""), std::string::npos);

  // The OGG file is never created. Unlike the play refusal, the analysis refusal keeps the
  // extension's original case.
  auto lossy = analyze_local_track(dir.file("Live.OGG").string());
  ASSERT_FALSE(lossy.ok());
  EXPECT_EQ(lossy.error(), "Lossy format (OGG) not supported — please re-rip as FLAC or WAV");
}

TEST_F(CommandLayerTest, AFileNamedInAnotherEncodingIsAnalysedAndPlayedByThePathTheScanAnswered) {
  // The new name holds bytes that are not valid UTF-8: 0xE2 followed by 'c', and a lone 0xFF. The
  // scan shows each of them as U+FFFD in the filename, yet the path it returns must still reach
  // the file on disk.
  std::filesystem::rename(sine_flac("tone.flac", 440.0, 4.0), dir.file("Ch\xE2" "conne \xFF.flac"));
  auto listed = scan_local_directory(dir.path().string());
  ASSERT_TRUE(listed.ok());
  nlohmann::json tracks = nlohmann::json::parse(listed.value());  // valid UTF-8 JSON
  ASSERT_EQ(tracks.size(), 1u);
  EXPECT_EQ(tracks[0]["filename"], "Ch\xEF\xBF\xBD" "conne \xEF\xBF\xBD");
  // The page sends the path back as it received it; the commands' strict reader takes
  // its escaped NULs.
  static constexpr std::array<std::string_view, 1> kKeys{"path"};
  // The JSON path value is sent back exactly as the scan answered it. Reading it through
  // CommandArguments has to give back bytes that open the renamed file, which the analysis and the
  // playback below prove.
  const std::string call_args = nlohmann::json{{"path", tracks[0]["path"]}}.dump();
  Result<CommandArguments> read = CommandArguments::read(call_args, kKeys);
  ASSERT_TRUE(read.ok()) << read.error();
  const std::string path = read.value().text("path").value();

  auto analysis = analyze_local_track(path);
  ASSERT_TRUE(analysis.ok()) << analysis.error();
  EXPECT_EQ(analysis.value().rfind("{\"kammerton_hz\":440.0", 0), 0u) << analysis.value();

  auto played = play_local_track(state, env, {path, 440.0, 432.0});
  ASSERT_TRUE(played.ok()) << played.error();
  EXPECT_TRUE(testing_support::eventually(
      [&] { return get_local_position(state).find("\"duration_ms\":4000,") != std::string::npos; }));
  EXPECT_EQ(stop_local(state, env), "null");
}

}  // namespace
}  // namespace lumirel
