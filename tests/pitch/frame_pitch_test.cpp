// The fast difference function against the direct sum: a literal rendering of the
// frame estimate serves as the reference, and the analyzer's fast and direct methods
// must agree with it on a table of signals.
#include "pitch/frame_pitch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <cmath>
#include <numbers>
#include <optional>
#include <random>
#include <vector>

#include "pitch/analyzer.h"
#include "pitch/difference_function.h"
#include "pitch/fft.h"

namespace lumirel {
namespace {

constexpr double kPi = std::numbers::pi;

// The frame estimate written out step by step: every lag of the direct difference
// function, no shortcuts.
std::optional<double> reference_frame(const float* x, double rate) {
  // Each of the 2048 lags sums 2048 squared differences and reads up to x[4095], so the caller
  // must supply 4096 samples.
  std::vector<double> d(2048), dn(2048);
  for (std::size_t tau = 0; tau < 2048; ++tau) {
    double sum = 0.0;
    for (std::size_t k = 0; k < 2048; ++k) {
      double diff = static_cast<double>(x[k]) - static_cast<double>(x[k + tau]);
      sum += diff * diff;
    }
    d[tau] = sum;
  }
  // dn is the cumulative-mean-normalized difference, d[tau]·tau / (d[1]+…+d[tau]). An all-zero
  // running sum, as in silence, gives 1.0, which never passes the threshold.
  dn[0] = 1.0;
  double running = 0.0;
  for (std::size_t tau = 1; tau < 2048; ++tau) {
    running += d[tau];
    dn[tau] = running > 0.0 ? d[tau] * static_cast<double>(tau) / running : 1.0;
  }
  // NaN > 0 is false, so negative and NaN rates both truncate to 0.
  auto trunc = [](double v) -> std::uint64_t { return v > 0.0 ? static_cast<std::uint64_t>(v) : 0; };
  // For example, 44100 Hz gives 11.025 → 11 and 882; at 192000 Hz the upper bound 3840 is capped
  // to 2047.
  std::uint64_t tau_min = trunc(rate / 4000.0);
  std::uint64_t tau_max = std::min<std::uint64_t>(trunc(rate / 50.0), 2047);
  std::optional<std::uint64_t> found;
  for (std::uint64_t t = tau_min; t <= tau_max; ++t) {
    // The first lag whose normalized value falls under 0.25 is taken; the step after it walks down
    // to the local minimum.
    if (dn[t] < 0.25) {
      found = t;
      break;
    }
  }
  if (!found) return std::nullopt;
  std::uint64_t tau = *found;
  while (tau < tau_max && dn[tau + 1] < dn[tau]) ++tau;
  // The interpolation below reads dn[tau - 1], which needs tau of at least 1.
  if (tau == 0) return std::nullopt;
  double lag = static_cast<double>(tau);
  // Parabolic interpolation needs dn[tau + 1], so it applies only up to lag 2046. For example,
  // with a = 0.3, b = 0.1 and c = 0.2, D = 0.6 and the lag moves by +0.167.
  if (tau <= 2046) {
    double a = dn[tau - 1], b = dn[tau], c = dn[tau + 1];
    double D = 2.0 * (a - 2.0 * b + c);
    if (std::abs(D) > 1e-10) lag = static_cast<double>(tau) + (a - c) / D;
  }
  // The negated test also rejects a NaN frequency; only 50 < f < 4000 Hz counts.
  double f = rate / lag;
  if (!(50.0 < f && f < 4000.0)) return std::nullopt;
  // s counts semitones from 440 Hz, and dev is the distance in cents from the nearest
  // equal-tempered note. For 432 Hz, s = −0.318, which rounds to 0, so dev = −31.8; |dev| must
  // stay under 45.
  double s = 12.0 * std::log2(f / 440.0);
  double dev = (s - std::round(s)) * 100.0;
  if (!(std::abs(dev) < 45.0)) return std::nullopt;
  return dev;
}

// Frames are 4096 samples with a hop of 2048. For example, 1.5 s at 44.1 kHz (66150 samples) gives
// 31 frames, and fewer than 4096 samples give none.
std::vector<std::optional<double>> reference_frames(const std::vector<float>& x, double rate) {
  std::vector<std::optional<double>> out;
  for (std::size_t offset = 0; offset + 4096 <= x.size(); offset += 2048) {
    out.push_back(reference_frame(x.data() + offset, rate));
  }
  return out;
}

// Sum of partials (hz, amplitude, cents of vibrato at 5.5 Hz) from sample `start` on.
std::vector<float> tone(std::uint32_t rate, double seconds,
                        std::vector<std::array<double, 3>> partials, double start_seconds = 0.0) {
  // Partials are added into one buffer. Each partial accumulates its own phase, so the vibrato
  // bends the frequency without phase jumps. Samples before the start stay untouched and do not
  // advance the phase.
  std::vector<float> out(static_cast<std::size_t>(seconds * rate));
  for (auto [hz, amplitude, vibrato_cents] : partials) {
    double phase = 0.0;
    for (std::size_t i = 0; i < out.size(); ++i) {
      double t = static_cast<double>(i) / rate;
      if (t < start_seconds) continue;
      // The frequency swings ±vibrato_cents around hz, five and a half times a second.
      double f = hz * std::pow(2.0, vibrato_cents * std::sin(2.0 * kPi * 5.5 * t) / 1200.0);
      out[i] += static_cast<float>(amplitude * std::sin(phase));
      phase += 2.0 * kPi * f / rate;
    }
  }
  return out;
}

std::vector<float> pure_sine(std::uint32_t rate, double hz, double seconds, double amplitude = 0.5) {
  std::vector<float> out(static_cast<std::size_t>(seconds * rate));
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<float>(amplitude * std::sin(2.0 * kPi * hz * static_cast<double>(i) / rate));
  }
  return out;
}

// A named test signal together with its sample rate.
struct Fixture {
  std::string name;
  std::uint32_t rate;
  std::vector<float> samples;
};

std::vector<Fixture> fixtures() {
  std::vector<Fixture> all;
  // One 1.5 s pure sine at 44.1 kHz is made for each tuning reference row.
  for (const TuningReference& row : TUNING_REFERENCES) {
    all.push_back({std::string(row.name), 44100, pure_sine(44100, row.hz, 1.5)});
  }
  all.push_back({"432 Hz at 192 kHz", 192000, pure_sine(192000, 432.0, 0.5)});
  all.push_back({"440 Hz at 192 kHz", 192000, pure_sine(192000, 440.0, 0.5)});
  all.push_back({"harmonic 110 Hz at 192 kHz", 192000,
                 tone(192000, 0.5, {{110.0, 0.4, 0}, {220.0, 0.2, 0}, {330.0, 0.1, 0}})});
  all.push_back({"harmonic tone 220 Hz", 44100,
                 tone(44100, 1.5, {{220.0, 0.4, 0}, {440.0, 0.2, 0}, {660.0, 0.15, 0}, {880.0, 0.1, 0}})});
  all.push_back({"A major chord", 44100,
                 tone(44100, 1.5, {{440.0, 0.3, 0}, {554.365, 0.25, 0}, {659.255, 0.25, 0}})});
  all.push_back({"vibrato 40 cents", 44100, tone(44100, 1.5, {{440.0, 0.5, 40.0}})});
  all.push_back({"onset after silence", 44100, tone(44100, 1.0, {{432.0, 0.5, 0}}, 0.3)});
  all.push_back({"very quiet 300 Hz", 44100, pure_sine(44100, 300.0, 1.0, 1e-5)});
  all.push_back({"low 60 Hz", 44100, pure_sine(44100, 60.0, 1.0)});
  // A fixed seed makes the noise fixtures identical on every run.
  std::mt19937 random(11);
  std::uniform_real_distribution<float> uniform(-0.5f, 0.5f);
  std::vector<float> noise(44100);
  for (float& v : noise) v = uniform(random);
  all.push_back({"white noise", 44100, noise});
  std::vector<float> noisy = pure_sine(44100, 441.0, 1.0, 0.3);
  for (float& v : noisy) v += 0.2f * uniform(random);
  all.push_back({"441 Hz in noise", 44100, noisy});
  all.push_back({"silence", 44100, std::vector<float>(44100, 0.0f)});
  // Lags short of a bad sample still count in the direct sums.
  std::vector<float> spoilt = pure_sine(44100, 440.0, 0.5);
  // These three samples sit in different frames; the non-finite ones poison the energy sums of the
  // frames that contain them.
  spoilt[3500] = std::numeric_limits<float>::quiet_NaN();
  spoilt[9000] = std::numeric_limits<float>::infinity();
  spoilt[16000] = 3e38f;
  all.push_back({"NaN, infinity and a huge value", 44100, spoilt});
  return all;
}

// For every fixture, the direct method must equal the literal reference exactly, frame by frame.
// The fast method must agree on which frames have a value and lie within 1e-7 cents of it. Whole
// analyses by both methods must then agree as well.
TEST(FramePitch, FastAndDirectMethodsMatchTheReference) {
  std::size_t pitched_fixtures = 0;
  for (const Fixture& f : fixtures()) {
    SCOPED_TRACE(f.name);
    const double rate = f.rate;
    std::vector<std::optional<double>> expected = reference_frames(f.samples, rate);
    std::vector<std::optional<double>> direct = frame_deviations(f.samples, rate, DifferenceMethod::direct);
    std::vector<std::optional<double>> fast = frame_deviations(f.samples, rate, DifferenceMethod::fast);
    ASSERT_EQ(direct.size(), expected.size());
    ASSERT_EQ(fast.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      SCOPED_TRACE(i);
      // The direct method is the reference, operation for operation.
      EXPECT_EQ(direct[i], expected[i]);
      ASSERT_EQ(fast[i].has_value(), expected[i].has_value());
      if (expected[i]) {
        EXPECT_NEAR(*fast[i], *expected[i], 1e-7);
      }
    }

    // When both analyses fail they must fail with the same text. Otherwise they must agree on the
    // pitch count and the tuning name, and on the concert pitch within 1e-6 Hz.
    Result<PitchAnalysis> slow = analyze_concert_pitch(f.samples, rate, DifferenceMethod::direct);
    Result<PitchAnalysis> quick = analyze_concert_pitch(f.samples, rate, DifferenceMethod::fast);
    ASSERT_EQ(slow.ok(), quick.ok());
    if (!slow.ok()) {
      EXPECT_EQ(slow.error(), quick.error());
      continue;
    }
    ++pitched_fixtures;
    EXPECT_EQ(quick->n_pitches, slow->n_pitches);
    EXPECT_NEAR(quick->kammerton_hz, slow->kammerton_hz, 1e-6);
    EXPECT_EQ(quick->nearest_tuning, slow->nearest_tuning);
  }
  // At least 15 fixtures must yield a pitch, so the comparisons are not met only through matching
  // errors.
  EXPECT_GE(pitched_fixtures, 15u);
}

TEST(FramePitch, FastMethodSettlesNearlyEveryFrameItself) {
  std::size_t frames = 0, fallbacks = 0;
  for (const Fixture& f : fixtures()) {
    // One estimator serves every frame of a fixture, and its direct_fallbacks count is added up.
    // The check allows fallbacks on at most 1 % of frames.
    FramePitchEstimator estimator(f.rate, DifferenceMethod::fast);
    for (std::size_t offset = 0; offset + 4096 <= f.samples.size(); offset += 2048) {
      (void)estimator.deviation_cents(std::span<const float>(f.samples).subspan(offset, 4096));
      ++frames;
    }
    fallbacks += estimator.direct_fallbacks();
  }
  // A bound gone loose would keep the results right and quietly make every frame slow.
  EXPECT_LE(fallbacks * 100, frames) << fallbacks << " of " << frames;
}

TEST(FramePitch, FastDifferenceStaysWellInsideItsTolerance) {
  FastDifference fast;
  std::vector<double> frame(4096), d_fast(2048), d_direct(2048);
  double worst = 0.0;
  for (const Fixture& f : fixtures()) {
    // A stride of seven hops samples a spread of frames rather than all of them.
    for (std::size_t offset = 0; offset + 4096 <= f.samples.size(); offset += 2048 * 7) {
      for (std::size_t i = 0; i < 4096; ++i) frame[i] = f.samples[offset + i];
      FastDifference::Energies energies = fast.compute(frame, d_fast);
      direct_difference(frame, 2048, d_direct);
      // Errors are measured relative to the frame's energies. A zero scale, as in silence,
      // requires an exactly zero fast result.
      double scale = energies.first_half + energies.frame;
      if (!std::isfinite(scale)) continue;  // such frames take the direct sums
      if (scale == 0.0) {
        for (double v : d_fast) EXPECT_EQ(v, 0.0) << f.name;
        continue;
      }
      for (std::size_t tau = 0; tau < 2048; ++tau) {
        worst = std::max(worst, std::abs(d_fast[tau] - d_direct[tau]) / scale);
      }
    }
  }
  // Two orders of magnitude of room: a rounding slip in the transform would show here
  // long before it could change a decision.
  EXPECT_LT(worst, kFastDifferenceTolerance / 100.0);
}

// The lag bounds are checked per rate. 3000 Hz gives 0.75 → 0 and 60; negative and NaN rates give
// 0 and 0. At 1e30 Hz the minimum saturates at the largest uint64 while the maximum is 2047, which
// leaves an empty range.
TEST(FramePitch, LagBoundsByRate) {
  struct Case {
    double rate;
    std::uint64_t min, max;
  } cases[] = {
      {44100.0, 11, 882}, {192000.0, 48, 2047}, {48000.0, 12, 960}, {3000.0, 0, 60},
      {-1.0, 0, 0}, {std::nan(""), 0, 0}, {1e30, std::numeric_limits<std::uint64_t>::max(), 2047},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    LagBounds bounds = analysis_lag_bounds(c.rate);
    EXPECT_EQ(bounds.min, c.min);
    EXPECT_EQ(bounds.max, c.max);
  }
  // Rates whose bounds leave no lag to search give no value, by either method.
  std::vector<float> tone_frame = pure_sine(44100, 440.0, 0.1);
  // At these rates the bounds leave nothing to search, so neither method may return a deviation.
  for (double rate : {-1.0, std::nan(""), 1e30}) {
    EXPECT_FALSE(FramePitchEstimator(rate, DifferenceMethod::fast).deviation_cents(tone_frame));
    EXPECT_FALSE(FramePitchEstimator(rate, DifferenceMethod::direct).deviation_cents(tone_frame));
  }
}

// The forward transform is checked against the O(n²) definition with exponent −2πjk/n; reducing
// j·k mod n keeps the angle small and precise. The inverse is unscaled, so dividing by n must
// recover the input.
TEST(Fft, MatchesTheDefinitionAndInverts) {
  const std::size_t n = 64;
  Fft fft(n);
  std::mt19937 random(3);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  std::vector<double> re(n), im(n), re0(n), im0(n);
  for (std::size_t i = 0; i < n; ++i) re0[i] = re[i] = uniform(random), im0[i] = im[i] = uniform(random);
  fft.forward(re, im);
  for (std::size_t k = 0; k < n; ++k) {
    double sr = 0.0, si = 0.0;
    for (std::size_t j = 0; j < n; ++j) {
      double angle = -2.0 * kPi * static_cast<double>(j * k % n) / n;
      sr += re0[j] * std::cos(angle) - im0[j] * std::sin(angle);
      si += re0[j] * std::sin(angle) + im0[j] * std::cos(angle);
    }
    EXPECT_NEAR(re[k], sr, 1e-12);
    EXPECT_NEAR(im[k], si, 1e-12);
  }
  fft.inverse(re, im);
  for (std::size_t i = 0; i < n; ++i) {
    EXPECT_NEAR(re[i] / n, re0[i], 1e-14);
    EXPECT_NEAR(im[i] / n, im0[i], 1e-14);
  }
}

}  // namespace
}  // namespace lumirel
