/*
 * Tests the concert-pitch pipeline on mono samples. frame_deviations gives one cent deviation per
 * 4096-sample frame, stepping 2048 samples. summarize_deviations takes the median as offset_cents,
 * gives kammerton_hz = 440 × 2^(median/1200), and sets confidence from the quartile spread against
 * 50 cents. nearest_tuning_reference then picks a row of TUNING_REFERENCES. analyze_concert_pitch
 * chains these steps and logs one line before and one line after. The JSON writers serialise the
 * result.
 */
#include "pitch/analyzer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "common/log.h"
#include "support/audio_fixtures.h"

namespace lumirel {
namespace {

using testing_support::make_sine;

// One channel of make_sine output, passed with 0.5 as its fifth argument.
std::vector<float> mono_sine(double hz, double seconds, std::uint32_t rate = 44100) {
  return make_sine(hz, seconds, rate, 1, 0.5).samples;
}

// 415 Hz is about −101.2 cents from 440, yet the expected offset is −1.20. The deviation is taken
// against the nearest semitone, giving 440 × 2^(−1.2/1200) ≈ 439.70 Hz.
TEST(ConcertPitch, SinesAtStandardRateGiveTheKnownFigures) {
  struct Case {
    const char* name;
    double hz;
    double kammerton_hz;  // expected, within 0.02 Hz
    double offset_cents;  // expected, within 0.05 cents
    const char* nearest;
  } cases[] = {
      {"440 Hz", 440.0, 440.02, 0.07, "ISO Standard (440 Hz)"},
      {"432 Hz", 432.0, 432.02, -31.70, "Verdi-Stimmung (432 Hz)"},
      // A semitone away reads as if tuned near 440 Hz.
      {"415 Hz", 415.0, 439.70, -1.20, "ISO Standard (440 Hz)"},
      {"443 Hz", 443.0, 443.02, 11.83, "Berliner Philharmoniker (443 Hz)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> samples = mono_sine(c.hz, 10.0);
    Result<PitchAnalysis> analysis = analyze_concert_pitch(samples, 44100.0);
    ASSERT_TRUE(analysis.ok()) << analysis.error();
    EXPECT_NEAR(analysis->kammerton_hz, c.kammerton_hz, 0.02);
    EXPECT_NEAR(analysis->offset_cents, c.offset_cents, 0.05);
    EXPECT_NEAR(analysis->confidence, 1.0, 1e-3);  // frames differ by thousandths of a cent
    // 10 s is 441000 samples, so (441000 − 4096) / 2048 + 1 = 213 + 1 = 214 frames.
    EXPECT_EQ(analysis->n_pitches, (samples.size() - 4096) / 2048 + 1);
    EXPECT_EQ(analysis->nearest_tuning, c.nearest);
  }
}

// The result line gives the pitch and cents to one decimal with a sign, confidence as a
// percentage, and the frame count.
TEST(ConcertPitch, PrintsTheAnalysisAndResultLines) {
  log::ScopedCapture capture;
  std::vector<float> samples = mono_sine(440.0, 10.0);
  ASSERT_TRUE(analyze_concert_pitch(samples, 44100.0).ok());
  EXPECT_EQ(capture.out_lines(),
            (std::vector<std::string>{
                "[Analyzer] Analyzing 10.0s of audio at 44100 Hz",
                "[Analyzer] Kammerton: 440.0 Hz (+0.1 cents from 440), confidence: 100%, 214 pitches, "
                "nearest: ISO Standard (440 Hz)"}));
  EXPECT_TRUE(capture.err_lines().empty());
}

// The frame count is (n − 4096) / 2048 + 1 for n ≥ 4096. So 6143 gives 0 + 1 = 1, 6144 gives 1 + 1
// = 2 and 8192 gives 2 + 1 = 3, while 4095 gives no frames and the analysis fails.
TEST(ConcertPitch, FrameCountFollowsTheLength) {
  struct Case {
    std::size_t samples;
    std::size_t frames;
  } cases[] = {{4095, 0}, {4096, 1}, {6143, 1}, {6144, 2}, {8192, 3}};
  std::vector<float> tone = mono_sine(440.0, 1.0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.samples);
    std::span<const float> part(tone.data(), c.samples);
    EXPECT_EQ(frame_deviations(part, 44100.0).size(), c.frames);
    Result<PitchAnalysis> analysis = analyze_concert_pitch(part, 44100.0);
    if (c.frames == 0) {
      ASSERT_FALSE(analysis.ok());
      EXPECT_EQ(analysis.error(), "Not enough audio data for analysis");
    } else {
      ASSERT_TRUE(analysis.ok()) << analysis.error();
      EXPECT_EQ(analysis->n_pitches, c.frames);
    }
  }
}

// Too short an input fails before the "Analyzing" line, so nothing at all is logged.
TEST(ConcertPitch, NotEnoughAudioPrintsNothing) {
  log::ScopedCapture capture;
  std::vector<float> samples(4095, 0.25f);
  Result<PitchAnalysis> analysis = analyze_concert_pitch(samples, 44100.0);
  ASSERT_FALSE(analysis.ok());
  EXPECT_EQ(analysis.error(), "Not enough audio data for analysis");
  EXPECT_TRUE(capture.lines().empty());
}

// Silence, a constant offset and white noise all get past the length check, so they log the
// analysis line before failing.
TEST(ConcertPitch, UnpitchedContentIsRefused) {
  std::mt19937 random(7);
  std::uniform_real_distribution<float> uniform(-0.5f, 0.5f);
  std::vector<float> noise(44100 * 3);
  for (float& v : noise) v = uniform(random);
  struct Case {
    const char* name;
    std::vector<float> samples;
  } cases[] = {
      {"digital silence", std::vector<float>(44100 * 3, 0.0f)},
      {"constant offset", std::vector<float>(44100 * 3, 0.3f)},
      {"white noise", noise},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log::ScopedCapture capture;
    Result<PitchAnalysis> analysis = analyze_concert_pitch(c.samples, 44100.0);
    ASSERT_FALSE(analysis.ok());
    EXPECT_EQ(analysis.error(), "No pitched content detected");
    // The analysis line comes first; no result line and no failure line follow.
    EXPECT_EQ(capture.out_lines(), std::vector<std::string>{"[Analyzer] Analyzing 3.0s of audio at 44100 Hz"});
    EXPECT_TRUE(capture.err_lines().empty());
  }
}

// With n values sorted, the median is v[n/2] and the quartiles are v[n/4] and v[3n/4]. Confidence
// is 1 − (v[3n/4] − v[n/4]) / 50, and it reaches 0 at a spread of 50 cents and stays 0 above it.
TEST(ConcertPitch, StatisticsOverKeptDeviations) {
  struct Case {
    const char* name;
    std::vector<double> deviations;
    double median;
    double confidence;
  } cases[] = {
      {"single frame has no spread", {-12.5}, -12.5, 1.0},
      // Sorted 1 2 3 4: the upper middle value, quartiles v[1] and v[3].
      {"even count takes the upper middle", {4.0, 1.0, 3.0, 2.0}, 3.0, 1.0 - 2.0 / 50.0},
      // Sorted -10 -5 0 5 10: quartiles v[1] and v[3].
      {"odd count", {10.0, -10.0, 0.0, 5.0, -5.0}, 0.0, 1.0 - 10.0 / 50.0},
      // Sorted -40 -30 20 30: spread v[3] - v[1] = 60.
      {"spread past 50 cents", {30.0, -40.0, 20.0, -30.0}, 20.0, 0.0},
      {"spread of exactly 50 cents", {-25.0, -25.0, 25.0, 25.0}, 25.0, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PitchAnalysis analysis = summarize_deviations(c.deviations);
    EXPECT_EQ(analysis.offset_cents, c.median);
    // Compared with DOUBLE_EQ, since the pow result may differ in its last bits.
    EXPECT_DOUBLE_EQ(analysis.kammerton_hz, 440.0 * std::pow(2.0, c.median / 1200.0));
    EXPECT_DOUBLE_EQ(analysis.confidence, c.confidence);
    EXPECT_EQ(analysis.n_pitches, c.deviations.size());
  }
}

// A frequency exactly halfway between two rows goes to the earlier, lower one. Anything below or
// above the table goes to its first or last row.
TEST(ConcertPitch, NearestTuningPrefersTheEarlierRowOnTies) {
  struct Case {
    double hz;
    const char* nearest;
  } cases[] = {
      {441.5, "Orchester-hoch (441 Hz)"},  // exactly between 441 and 442
      {431.0, "Klassisch-romantisch (430 Hz)"},  // exactly between 430 and 432
      {428.71, "Orvanta (428.7 Hz)"},
      {433.4, "Verdi-Stimmung (432 Hz)"},
      {435.0, "Französisch historisch (435 Hz)"},
      {442.2, "Europäisch hoch (442 Hz)"},
      {451.5, "Brillant (444 Hz)"},
      {400.0, "Barock (415 Hz)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hz);
    EXPECT_EQ(nearest_tuning_reference(c.hz).name, c.nearest);
  }
  // Converting 441.5 Hz to cents and back through summarize_deviations must recover 441.5 to
  // within 1e-9.
  PitchAnalysis analysis = summarize_deviations({cents_between(440.0, 441.5)});
  EXPECT_NEAR(analysis.kammerton_hz, 441.5, 1e-9);
}

// Pins every row's label and pitch, in ascending order. The umlauts are written as UTF-8 byte
// escapes.
TEST(ConcertPitch, ReferenceTableKeepsItsLabels) {
  const char* names[] = {
      "Barock (415 Hz)", "Orvanta (428.7 Hz)", "Klassisch-romantisch (430 Hz)",
      "Verdi-Stimmung (432 Hz)", "Franz\xc3\xb6sisch historisch (435 Hz)", "ISO Standard (440 Hz)",
      "Orchester-hoch (441 Hz)", "Europ\xc3\xa4isch hoch (442 Hz)",
      "Berliner Philharmoniker (443 Hz)", "Brillant (444 Hz)"};
  const double hz[] = {415.0, 428.7, 430.0, 432.0, 435.0, 440.0, 441.0, 442.0, 443.0, 444.0};
  for (std::size_t i = 0; i < TUNING_REFERENCES.size(); ++i) {
    EXPECT_EQ(TUNING_REFERENCES[i].name, names[i]);
    EXPECT_EQ(TUNING_REFERENCES[i].hz, hz[i]);
  }
}

// Cents are 1200 × log2(target / source). For example, 440 to 880 is one octave, 1200 cents.
TEST(CentsBetween, Table) {
  struct Case {
    double source;
    double target;
    double cents;
  } cases[] = {
      {428.7, 432.0, 13.2755}, {440.0, 432.0, -31.7667}, {432.0, 432.0, 0.0}, {440.0, 880.0, 1200.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_NEAR(cents_between(c.source, c.target), c.cents, 5e-5);
  }
  // Equal inputs must give exactly 0, not merely a value near it.
  EXPECT_EQ(cents_between(432.0, 432.0), 0.0);
}

// The keys keep a fixed order, whole numbers print with no decimal point, NaN becomes null, and
// the UTF-8 label passes through unescaped.
TEST(PitchAnalysisJson, KeysInOrderShortestNumbersAndNull) {
  PitchAnalysis analysis{432.0, -31.5, 1.0, 214, "Verdi-Stimmung (432 Hz)"};
  EXPECT_EQ(pitch_analysis_to_json(analysis),
            "{\"kammerton_hz\":432,\"offset_cents\":-31.5,\"confidence\":1,\"n_pitches\":214,"
            "\"nearest_tuning\":\"Verdi-Stimmung (432 Hz)\"}");

  PitchAnalysis odd{std::numeric_limits<double>::quiet_NaN(), 0.1, 0.25, 1,
                    "Europ\xc3\xa4isch hoch (442 Hz)"};
  EXPECT_EQ(pitch_analysis_to_json(odd),
            "{\"kammerton_hz\":null,\"offset_cents\":0.1,\"confidence\":0.25,\"n_pitches\":1,"
            "\"nearest_tuning\":\"Europ\xc3\xa4isch hoch (442 Hz)\"}");

  // The writer appends, so a track record can embed the object.
  std::string out = "{\"kammerton\":";
  serialize_pitch_analysis(analysis, out);
  out += "}";
  EXPECT_EQ(out.rfind("{\"kammerton\":{\"kammerton_hz\":432,", 0), 0u);
  EXPECT_EQ(out.back(), '}');
}

}  // namespace
}  // namespace lumirel
