// test-labels: concurrency
// A local file played through the whole chain into the virtual device, checked on what
// the device recorded.
#include <gtest/gtest.h>

#include <cmath>

#include "common/log.h"
#include "local/local_session.h"
#include "pitch/analyzer.h"
#include "platform/sound/virtual_sound_device.h"
#include "support/audio_fixtures.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace lumirel {
namespace {

using namespace std::chrono_literals;
using testing_support::eventually;
using testing_support::TempDir;

constexpr auto kPlaybackEndDeadline = 60s;
constexpr std::uint32_t kRate = 192000;

// One channel of the recording as floats, frames [from_s, to_s).
std::vector<float> left(const VirtualDeviceRecord& r, double from_s, double to_s) {
  std::vector<float> out;
  std::size_t from = static_cast<std::size_t>(from_s * kRate), to = static_cast<std::size_t>(to_s * kRate);
  for (std::size_t f = from; f < to && 2 * f < r.samples.size(); ++f) out.push_back(r.samples[2 * f] / 2147483648.0f);
  return out;
}

double rms(const std::vector<float>& v) {
  double sum = 0;
  for (float x : v) sum += double(x) * x;
  return v.empty() ? 0 : std::sqrt(sum / v.size());
}

class LocalPlaybackEndToEnd : public ::testing::Test {
 protected:
  LocalPlaybackEndToEnd() {
    device.accept(kRate, ShareMode::exclusive);
    // A small device buffer keeps the decoder close to what the device has played, so a
    // seek stored after the start is taken early in the file.
    device.set_buffer_frames(8192);
    device.keep_samples(VirtualSoundDevice::kAllFrames);
  }

  // Plays `path` to its end and returns what the device recorded.
  VirtualDeviceRecord play(const std::filesystem::path& path, std::optional<double> source_hz, double target_hz,
                           std::uint64_t seek_ms = 0) {
    Result<LocalSession> session = start_local_playback(path.string(), source_hz, target_hz, {device, clock});
    EXPECT_TRUE(session.ok()) << session.error();
    if (!session.ok()) return {};
    control = session->control;
    if (seek_ms) control->seek_ms = seek_ms;
    EXPECT_TRUE(eventually([&] { return control->finished.load(); }, kPlaybackEndDeadline));
    EXPECT_TRUE(device.wait_until([](const VirtualDeviceRecord& r) { return r.open_clients == 0; }, kPlaybackEndDeadline));
    return device.record();
  }

  TempDir dir;
  log::ScopedCapture capture;
  ManualClock clock;
  VirtualSoundDevice device{clock};
  std::shared_ptr<PlaybackControl> control;
};

TEST_F(LocalPlaybackEndToEnd, A440HzFilePlayedAt432IsRecordedAt192kHzAs432) {
  auto flac = dir.file("a440.flac");
  ASSERT_TRUE(testing_support::generate_audio(flac, "0.5*sin(2*PI*440*t)", 4.0, 44100, 2));
  VirtualDeviceRecord r = play(flac, 440.0, 432.0);

  EXPECT_GE(r.frames_written(), 4u * kRate);
  Result<PitchAnalysis> analysis = analyze_concert_pitch(left(r, 1.0, 3.0), kRate);
  ASSERT_TRUE(analysis.ok()) << analysis.error();
  EXPECT_NEAR(analysis->kammerton_hz, 432.0, 0.5);
  EXPECT_EQ(analysis->nearest_tuning, "Verdi-Stimmung (432 Hz)");
  EXPECT_TRUE(capture.contains("[Local] Pitch: 440.0→432.0 Hz (-31.8¢)"));
}

TEST_F(LocalPlaybackEndToEnd, ASeekMovesWhatTheDeviceRecords) {
  // Quiet for the first 5 s, loud after: a seek to 7 s skips the rest of the quiet part.
  // (Commas inside a filter description are escaped.)
  auto flac = dir.file("steps.flac");
  ASSERT_TRUE(testing_support::generate_audio(flac, R"(if(lt(t\,5)\,0.1\,0.5)*sin(2*PI*440*t))", 10.0, 44100, 2));
  VirtualDeviceRecord r = play(flac, 440.0, 440.0, 7000);

  double recorded_s = double(r.frames_written()) / kRate;
  EXPECT_GT(recorded_s, 3.0);
  EXPECT_LT(recorded_s, 4.5) << "without the seek the device would have played 10 s";
  EXPECT_NEAR(rms(left(r, recorded_s - 2.5, recorded_s - 0.5)), 0.5 / std::sqrt(2.0), 0.02);
  EXPECT_EQ(control->position_ms, 10000u);
  EXPECT_EQ(control->seek_ms, 0u);
}

TEST_F(LocalPlaybackEndToEnd, TheEndOfTheFileSetsFinishedOnlyAfterTheDrain) {
  auto flac = dir.file("short.flac");
  ASSERT_TRUE(testing_support::generate_audio(flac, "0.5*sin(2*PI*440*t)", 2.0, 48000, 1));
  VirtualDeviceRecord r = play(flac, std::nullopt, 432.0);

  EXPECT_GE(r.frames_written(), 2u * kRate);
  EXPECT_EQ(control->duration_ms, 2000u);
  EXPECT_EQ(control->position_ms, 2000u);
  std::vector<std::string> local;
  for (const auto& l : capture.out_lines())
    if (l.rfind("[Local]", 0) == 0) local.push_back(l);
  ASSERT_GE(local.size(), 2u);
  EXPECT_EQ(local[local.size() - 2], "[Local] Decode done — dropping sender for audio drain");
  EXPECT_EQ(local.back(), "[Local] Playback complete");
  EXPECT_TRUE(capture.contains("[WASAPI] Flush complete"));
}

// SoundTouch takes 192 kHz at most: a 384 kHz file played nothing ("Excessive
// samplerate") while the start answered null. It is converted before the shift.
TEST_F(LocalPlaybackEndToEnd, A384kHzFlacPlaysRetunedAt192kHz) {
  auto flac = dir.file("studio384.flac");
  ASSERT_TRUE(testing_support::generate_audio(flac, "0.5*sin(2*PI*440*t)", 3.0, 384000, 2));
  VirtualDeviceRecord r = play(flac, 440.0, 432.0);

  EXPECT_GE(r.frames_written(), 3u * kRate);
  EXPECT_LT(r.frames_written(), 3u * kRate + kRate / 10);
  Result<PitchAnalysis> analysis = analyze_concert_pitch(left(r, 0.5, 2.5), kRate);
  ASSERT_TRUE(analysis.ok()) << analysis.error();
  EXPECT_NEAR(analysis->kammerton_hz, 432.0, 0.5);
  EXPECT_TRUE(capture.contains("[PitchShifter] SoundTouch: -31.8 cents (ratio 0.981818) @ 192000 Hz, 2 ch"));
  EXPECT_TRUE(capture.contains("[Local] Playback complete"));
}

// A file cut to a third: what decodes sounds to its end, and the playback reads as over
// only then, the position at the end of what played, not near 0 as the failure came.
TEST_F(LocalPlaybackEndToEnd, AFileDamagedPartwayPlaysWhatItHoldsThenEnds) {
  auto whole = dir.file("whole.flac");
  ASSERT_TRUE(testing_support::generate_audio(whole, "0.5*sin(2*PI*440*t)", 8.4, 44100, 2));
  auto third = dir.file("third.flac");
  testing_support::write_cut_copy(whole, third, std::filesystem::file_size(whole) / 3);
  VirtualDeviceRecord r = play(third, 440.0, 432.0);

  const double played_s = double(r.frames_written()) / kRate;
  EXPECT_GT(played_s, 2.0);
  EXPECT_LT(played_s, 3.5);
  EXPECT_EQ(control->duration_ms, 8400u);
  EXPECT_NEAR(double(control->position_ms), played_s * 1000, 100.0);
  EXPECT_FALSE(capture.contains("[Local] Playback complete"));
}

TEST_F(LocalPlaybackEndToEnd, AnM4aFilePlaysThroughTheNativePath) {
  auto m4a = dir.file("tone.m4a");
  ASSERT_TRUE(testing_support::generate_audio(m4a, "0.5*sin(2*PI*440*t)", 2.0, 44100, 2, "-c:a aac -b:a 192k"));
  VirtualDeviceRecord r = play(m4a, 440.0, 432.0);
  EXPECT_GE(r.frames_written(), 2u * kRate);
  EXPECT_TRUE(capture.contains("[Local/Native] Decoding: 44100Hz, 2ch → 192000Hz"));
  EXPECT_TRUE(capture.contains("[Local/Native] Playback complete"));
  Result<PitchAnalysis> analysis = analyze_concert_pitch(left(r, 0.5, 1.5), kRate);
  ASSERT_TRUE(analysis.ok());
  EXPECT_NEAR(analysis->kammerton_hz, 432.0, 0.5);
}

}  // namespace
}  // namespace lumirel
