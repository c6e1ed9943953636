// Across the engine: a tone retuned by the shifter and converted to the device rate
// measures as the target pitch.
#include <gtest/gtest.h>

#include "audio/sinc_resampler.h"
#include "common/log.h"
#include "common/sample_convert.h"
#include "pitch/analyzer.h"
#include "pitch/pitch_shifter.h"
#include "support/audio_fixtures.h"
#include "support/temp_dir.h"

namespace lumirel {
namespace {

using testing_support::make_sine;
using testing_support::PcmBuffer;
using testing_support::TempDir;
using testing_support::WavFormat;
using testing_support::write_wav;

// The 440 Hz tone runs 14 s at 44.1 kHz in stereo at half amplitude. It passes through the pitch
// shifter and then the resampler, and the result is written as a 192 kHz float WAV. The analyzer
// must read that file back as 432 Hz.
TEST(ClosedLoop, ToneShiftedFrom440To432AndConvertedTo192kMeasuresAs432) {
  log::ScopedCapture capture;  // the stages' set-up lines
  PcmBuffer tone = make_sine(440.0, 14.0, 44100, 2, 0.5);
  std::vector<std::int32_t> input(tone.samples.size());
  // The stages take 32-bit integer samples, so the float tone is scaled by kScale2Pow31 here, and
  // the recording further down divides by the same scale to return to floats.
  for (std::size_t i = 0; i < input.size(); ++i) input[i] = float_to_i32(tone.samples[i], kScale2Pow31);

  // The shift is the interval from 440 Hz to 432 Hz in cents, about 31.8 cents, at the 44.1 kHz
  // source rate; the resampler then converts 44.1 kHz to 192 kHz.
  Result<PitchShifter> shifter = create_pitch_shifter(cents_between(440.0, 432.0), 2, 44100);
  ASSERT_TRUE(shifter.ok()) << shifter.error();
  Result<Resampler> resampler = create_resampler(44100, 192000, 2);
  ASSERT_TRUE(resampler.ok()) << resampler.error();

  // Blocks as a decode thread passes them, then the flush of each stage in order.
  std::vector<std::int32_t> output;
  // 4096 stereo frames are 8192 interleaved samples; the final block takes whatever is left, so a
  // partial block is fed too.
  constexpr std::size_t kBlockSamples = 4096 * 2;
  for (std::size_t at = 0; at < input.size(); at += kBlockSamples) {
    std::span<const std::int32_t> block(input.data() + at, std::min(kBlockSamples, input.size() - at));
    std::vector<std::int32_t> shifted = shift_pitch(*shifter, block);
    std::vector<std::int32_t> converted = resample_samples(*resampler, shifted);
    output.insert(output.end(), converted.begin(), converted.end());
  }
  // The shifter's tail must pass through the resampler before the resampler itself is flushed;
  // flushed the other way round, the retuned tail would be left out of the converted stream.
  std::vector<std::int32_t> tail = flush_pitch_shifter(*shifter);
  std::vector<std::int32_t> converted = resample_samples(*resampler, tail);
  output.insert(output.end(), converted.begin(), converted.end());
  converted = flush_resampler(*resampler);
  output.insert(output.end(), converted.begin(), converted.end());
  // 14 s went in, so more than 12 s must come out: 2 × 192000 × 12 = 4,608,000 interleaved
  // samples.
  ASSERT_GT(output.size(), 2u * 192000u * 12u);

  TempDir dir;
  PcmBuffer recorded;
  recorded.sample_rate = 192000;
  recorded.channels = 2;
  recorded.samples.reserve(output.size());
  for (std::int32_t v : output) recorded.samples.push_back(static_cast<float>(v / kScale2Pow31));
  std::filesystem::path path = dir.file("retuned.wav");
  write_wav(path, recorded, WavFormat::f32);

  Result<PitchAnalysis> analysis = analyze_audio_file(path.string(), 10.0);
  ASSERT_TRUE(analysis.ok()) << analysis.error();
  EXPECT_NEAR(analysis->kammerton_hz, 432.0, 0.1);
  EXPECT_EQ(analysis->nearest_tuning, "Verdi-Stimmung (432 Hz)");
  EXPECT_GT(analysis->confidence, 0.9);
  // This log line shows the analyzer read the file at the device rate of 192000 Hz.
  EXPECT_TRUE(capture.contains("[Analyzer] Analyzing 10.0s of audio at 192000 Hz"));
}

}  // namespace
}  // namespace lumirel
