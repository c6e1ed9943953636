/*
 * Tests the int32 resampler, which gathers interleaved samples into 1024-frame blocks for the sinc
 * converter. Helpers build stereo sines, split one channel back to doubles in ±1, and feed a
 * stream in calls of fixed size ending with a flush. Output is measured by a least-squares sine
 * fit and by zero-crossing frequency. The tests cover level, frequency and purity when upsampling,
 * and rejection above the new band when downsampling. They also cover output length against ratio,
 * block gathering with a padded flush, dropping a stray trailing sample, clamping at ±2147483647,
 * bit-exact agreement with the converter plus float_to_i32, and the creation log line.
 */
#include "audio/sinc_resampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include "common/log.h"
#include "common/sample_convert.h"

namespace lumirel {
namespace {

// ±1.0 maps to ±2147483647, so the scale is symmetric and never reaches -2147483648.
constexpr double kFull = 2147483647.0;

// Always two channels. A failed creation is reported before value() is taken.
Resampler make(std::uint32_t from, std::uint32_t to) {
  auto r = create_resampler(from, to, 2);
  EXPECT_TRUE(r.ok());
  return std::move(r).value();
}

// Interleaved stereo sine, the same on both channels.
std::vector<std::int32_t> stereo_sine(double hz, double amplitude, std::uint32_t rate,
                                      std::size_t frames) {
  std::vector<std::int32_t> s(frames * 2);
  for (std::size_t f = 0; f < frames; ++f) {
    const double v = amplitude * std::sin(2.0 * std::numbers::pi * hz * f / rate);
    // Amplitude 0.5 peaks near ±1073741824, leaving headroom for filter ringing.
    s[2 * f] = s[2 * f + 1] = static_cast<std::int32_t>(std::lround(v * kFull));
  }
  return s;
}

// Stereo only: takes every second sample from offset c, back on the ±1.0 scale.
std::vector<double> channel(const std::vector<std::int32_t>& s, std::size_t c) {
  std::vector<double> out;
  for (std::size_t i = c; i < s.size(); i += 2) out.push_back(s[i] / kFull);
  return out;
}

// Feeds call_frames frames per call, with the last call taking what remains. The flush then emits
// what the final partial block holds.
std::vector<std::int32_t> convert_all(Resampler& r, const std::vector<std::int32_t>& in,
                                      std::size_t call_frames) {
  std::vector<std::int32_t> out;
  for (std::size_t i = 0; i < in.size(); i += call_frames * 2) {
    const std::size_t n = std::min(call_frames * 2, in.size() - i);
    r.process(std::span(in).subspan(i, n), out);
  }
  r.flush(out);
  return out;
}

// Least-squares fit of a sine of known frequency; what the fit leaves is distortion and
// noise.
struct SineFit {
  double amplitude;
  double residual_db;  // residual RMS relative to the fitted sine's RMS
};

// Solves the 2×2 normal equations for x ≈ a·sin + b·cos by Cramer's rule. amplitude is hypot(a,
// b), and residual_db compares the leftover RMS with the sine's RMS, amplitude / √2. A 0.5 sine
// with residual RMS 3.5e-7 gives about -120 dB.
SineFit fit_sine(const std::vector<double>& x, double hz, double rate) {
  double ss = 0, sc = 0, cc = 0, xs = 0, xc = 0;
  for (std::size_t n = 0; n < x.size(); ++n) {
    const double w = 2.0 * std::numbers::pi * hz * n / rate;
    const double s = std::sin(w), c = std::cos(w);
    ss += s * s; sc += s * c; cc += c * c; xs += x[n] * s; xc += x[n] * c;
  }
  const double det = ss * cc - sc * sc;
  const double a = (xs * cc - xc * sc) / det;
  const double b = (xc * ss - xs * sc) / det;
  double residual = 0;
  for (std::size_t n = 0; n < x.size(); ++n) {
    const double w = 2.0 * std::numbers::pi * hz * n / rate;
    const double e = x[n] - a * std::sin(w) - b * std::cos(w);
    residual += e * e;
  }
  const double amplitude = std::hypot(a, b);
  const double sine_rms = amplitude / std::sqrt(2.0);
  const double residual_rms = std::sqrt(residual / x.size());
  return {amplitude, 20.0 * std::log10(residual_rms / sine_rms)};
}

// Frequency from the first and last rising zero crossings, interpolated between samples.
double measured_hz(const std::vector<double>& x, double rate) {
  double first = -1, last = -1;
  // Starts at -1 so that N crossings count the N - 1 whole cycles between the first and the last.
  int cycles = -1;
  for (std::size_t n = 1; n < x.size(); ++n) {
    if (x[n - 1] < 0 && x[n] >= 0) {
      // Linear interpolation between the two samples. With x[n-1] = -0.2 and x[n] = 0.6, the
      // crossing lies a quarter of the way along, at n - 0.75.
      const double t = (n - 1) + x[n - 1] / (x[n - 1] - x[n]);
      if (first < 0) first = t;
      last = t;
      ++cycles;
    }
  }
  // Whole cycles over the span in samples, times the rate. 1000 cycles over 192000 samples at 192
  // kHz give 1000 Hz.
  return cycles * rate / (last - first);
}

std::vector<double> middle(const std::vector<double>& x, std::size_t skip) {
  // Drops `skip` samples at each end, where the filter starts up and the flush's padding ends. x
  // must hold at least 2 · skip samples.
  return {x.begin() + skip, x.end() - skip};
}

TEST(Resampler, SineUpTo192kHzKeepsFrequencyLevelAndPurity) {
  struct Case {
    std::uint32_t from, to;
  };
  for (const auto c : {Case{44100, 192000}, Case{48000, 96000}, Case{44100, 96000}}) {
    SCOPED_TRACE(std::to_string(c.from) + " → " + std::to_string(c.to));
    log::ScopedCapture capture;
    Resampler r = make(c.from, c.to);
    // One second of input at half scale.
    const auto in = stereo_sine(1000.0, 0.5, c.from, c.from);  // one second
    const auto out = convert_all(r, in, 4096);
    for (std::size_t ch = 0; ch < 2; ++ch) {
      // Trims a tenth of a second off each end, at the output rate.
      const auto y = middle(channel(out, ch), c.to / 10);
      const auto fit = fit_sine(y, 1000.0, c.to);
      // Level within 0.1 dB of 0.5, frequency within 0.01 Hz, and all else more than 120 dB below
      // the sine.
      EXPECT_NEAR(20.0 * std::log10(fit.amplitude / 0.5), 0.0, 0.1);
      EXPECT_NEAR(measured_hz(y, c.to), 1000.0, 0.01);
      EXPECT_LT(fit.residual_db, -120.0);
    }
  }
}

TEST(Resampler, Downsampling192To96kHzRejectsWhatLiesAboveTheNewBand) {
  struct Case {
    double hz;
    double max_db, min_db;
  };
  // 60 kHz would fold to 36 kHz; 30 kHz lies well below the scaled cutoff (45.6 kHz).
  const double none = -std::numeric_limits<double>::infinity();
  for (const auto c : {Case{60000.0, -100.0, none}, Case{30000.0, 0.1, -0.1}}) {
    SCOPED_TRACE(c.hz);
    log::ScopedCapture capture;
    Resampler r = make(192000, 96000);
    // Calls of 1000 frames are no multiple of 1024, so blocks straddle calls.
    const auto out = convert_all(r, stereo_sine(c.hz, 0.5, 192000, 192000), 1000);
    // 9600 samples is a tenth of a second at 96 kHz.
    const auto y = middle(channel(out, 0), 9600);
    double power = 0;
    for (double v : y) power += v * v;
    // Power is taken relative to a half-scale sine's 0.125. The 1e-40 keeps log10 finite on
    // silence.
    const double level_db = 10.0 * std::log10(power / y.size() / (0.5 * 0.5 / 2.0) + 1e-40);
    EXPECT_LT(level_db, c.max_db);
    EXPECT_GT(level_db, c.min_db);
  }
}

TEST(Resampler, StreamOutputIsRatioTimesInput) {
  std::mt19937 gen(11);
  struct Case {
    std::uint32_t from, to;
    std::size_t frames;
  };
  for (const auto c : {Case{44100, 192000, 100000}, Case{48000, 96000, 77777},
                       Case{192000, 96000, 50001}, Case{22050, 192000, 30000}}) {
    SCOPED_TRACE(std::to_string(c.from) + " → " + std::to_string(c.to));
    log::ScopedCapture capture;
    Resampler r = make(c.from, c.to);
    // Call sizes of 1 to 3000 frames, from a seeded generator so a failure repeats.
    std::uniform_int_distribution<std::size_t> call(1, 3000);
    std::vector<std::int32_t> out;
    std::size_t fed = 0;
    while (fed < c.frames) {
      const std::size_t n = std::min(call(gen), c.frames - fed);
      // A constant signal, since only lengths are checked here.
      std::vector<std::int32_t> block(2 * n, 1000);
      const std::size_t before = out.size();
      r.process(block, out);
      fed += n;
      EXPECT_EQ((out.size() - before) % 2, 0u);
      // Fewer than 1024 frames wait after each call, so every whole block is converted at once.
      EXPECT_LT(r.pending_frames(), 1024u);
    }
    r.flush(out);
    // The flush pads the last block, so the input counts as whole blocks. 77777 frames make 76
    // blocks, or 77824 frames, which at ratio 2 give about 155648 output frames.
    const std::size_t padded = (c.frames + 1023) / 1024 * 1024;
    const double expected = padded * r.ratio();
    EXPECT_NEAR(static_cast<double>(out.size() / 2), expected, 2.0);
  }
}

TEST(Resampler, GathersWholeBlocksAndPadsTheLastOne) {
  log::ScopedCapture capture;
  Resampler r = make(44100, 192000);
  const auto chunk = stereo_sine(440.0, 0.5, 44100, 500);
  // 500 and then 1000 frames are pending, under one block, so nothing comes out.
  EXPECT_TRUE(resample_samples(r, chunk).empty());
  EXPECT_TRUE(resample_samples(r, chunk).empty());
  // 1500 frames reach one block: 1024 are converted and 476 wait.
  const auto third = resample_samples(r, chunk);
  EXPECT_EQ(r.pending_frames(), 476u);
  // One block of 1,024 frames at the ratio 4.353741: 4,458 or 4,459 frames.
  EXPECT_GE(third.size(), 2u * 4458);
  EXPECT_LE(third.size(), 2u * 4459);

  // The flush pads 548 zero frames: its block ends where a block of 1,024 would.
  const auto flushed = flush_resampler(r);
  EXPECT_EQ(r.pending_frames(), 0u);
  // The two calls together give two blocks' worth at the ratio, about 8916 frames.
  EXPECT_NEAR((third.size() + flushed.size()) / 2.0, 2 * 1024 * r.ratio(), 1.0);
  // Nothing is pending, so a second flush, and a flush on a resampler that was never fed, both
  // give nothing.
  EXPECT_TRUE(flush_resampler(r).empty());

  Resampler idle = make(44100, 192000);
  EXPECT_TRUE(flush_resampler(idle).empty());
}

TEST(Resampler, DropsATrailingHalfFrame) {
  log::ScopedCapture capture;
  Resampler r = make(48000, 96000);
  // Left +0.25, right -0.25; the odd last sample of each call must not shift the pairing.
  const auto call = [](std::size_t frames) {
    // Each call holds `frames` pairs of +0.25 and -0.25 full scale, then one stray left sample.
    std::vector<std::int32_t> s;
    for (std::size_t f = 0; f < frames; ++f) {
      s.push_back(536870912);
      s.push_back(-536870912);
    }
    s.push_back(536870912);
    return s;
  };
  std::vector<std::int32_t> out;
  r.process(call(700), out);
  // 700 frames, short of a block; the stray sample is not counted.
  EXPECT_EQ(r.pending_frames(), 700u);
  r.process(call(700), out);
  // 1400 frames make one block, with 376 left over.
  EXPECT_EQ(r.pending_frames(), 376u);
  // 376 + 1024 makes 1400 again, so a second block follows. Two blocks of 1024 at ratio 2 give
  // 4096 stereo frames.
  r.process(call(1024), out);
  ASSERT_EQ(out.size(), 2u * 2 * 2048);
  // Past the filter's start-up both channels hold their levels.
  for (std::size_t f = 300; f < out.size() / 2; ++f) {
    EXPECT_NEAR(out[2 * f], 536870912, 2000) << f;
    EXPECT_NEAR(out[2 * f + 1], -536870912, 2000) << f;
  }
}

TEST(Resampler, FullScaleInputNeverGivesTheMostNegativeSample) {
  log::ScopedCapture capture;
  Resampler r = make(44100, 192000);
  // Both channels start at INT32_MIN; from frame 2048 on they are INT32_MAX.
  std::vector<std::int32_t> in(2 * 4096, std::numeric_limits<std::int32_t>::min());
  // The step to the other limit rings past both limits, which must clamp.
  std::fill(in.begin() + 2 * 2048, in.end(), std::numeric_limits<std::int32_t>::max());
  const auto out = convert_all(r, in, 4096);
  const auto [lo, hi] = std::minmax_element(out.begin(), out.end());
  // The clamp is symmetric: the most negative output is -2147483647, one above INT32_MIN.
  EXPECT_EQ(*lo, -2147483647);
  EXPECT_EQ(*hi, 2147483647);
  // The settled part of the constant run is the clamped limit, or within a step of it.
  for (std::size_t f = 1000; f < 8000; ++f) EXPECT_LE(out[2 * f], -2147483640) << f;
}

// The int32 edges, stereo and not: the resampler's output is exactly float_to_i32 of what
// the converter makes from s / 2,147,483,647, for values across the whole range.
TEST(Resampler, ConvertsAtBothEdgesExactlyAsTheScalarRules) {
  for (std::size_t channels : {2u, 3u}) {
    SCOPED_TRACE(channels);
    log::ScopedCapture capture;
    auto resampler = create_resampler(44100, 48000, channels);
    auto converter = SincConverter::create(44100, 48000, channels);
    ASSERT_TRUE(resampler.ok() && converter.ok());
    std::mt19937 gen(5);
    std::uniform_int_distribution<std::int32_t> any(std::numeric_limits<std::int32_t>::min(),
                                                    std::numeric_limits<std::int32_t>::max());
    // Three whole blocks per channel, so the converter's side needs no flush to cover all of it.
    std::vector<std::int32_t> in(channels * 3 * 1024);
    for (auto& v : in) v = any(gen) / ((gen() % 4) + 1);  // loud and quieter, ringing past ±1
    // The first frame starts with both int32 limits.
    in[0] = std::numeric_limits<std::int32_t>::min();
    in[1] = std::numeric_limits<std::int32_t>::max();

    std::vector<std::int32_t> got;
    // The first call ends with one sample of an unfinished frame, and the second call starts with
    // that same sample. The stream stays whole only if the stray sample is dropped rather than
    // kept.
    resampler->process(std::span(in).first(channels * 1500 + 1), got);
    resampler->process(std::span(in).subspan(channels * 1500), got);

    std::vector<std::int32_t> want;
    std::vector<std::vector<double>> block(channels, std::vector<double>(1024));
    std::vector<std::vector<double>> out(channels, std::vector<double>(converter->max_output_frames()));
    for (std::size_t b = 0; b < 3; ++b) {
      std::vector<std::span<const double>> in_views;
      std::vector<std::span<double>> out_views;
      for (std::size_t c = 0; c < channels; ++c) {
        for (std::size_t f = 0; f < 1024; ++f)
          block[c][f] = in[(b * 1024 + f) * channels + c] / 2147483647.0;
        in_views.emplace_back(block[c]);
        out_views.emplace_back(out[c]);
      }
      auto n = converter->process(in_views, out_views);
      ASSERT_TRUE(n.ok());
      // Interleaved frame by frame, as the resampler writes its output.
      for (std::size_t f = 0; f < *n; ++f)
        for (std::size_t c = 0; c < channels; ++c)
          want.push_back(float_to_i32(out[c][f], kScaleI32Max));
    }
    // Bit-exact, not within a tolerance.
    EXPECT_EQ(got, want);
  }
}

TEST(Resampler, LogsItsCreationAndRefusesZeroRates) {
  struct Case {
    std::uint32_t from, to;
    const char* line;
  };
  const Case cases[] = {
      {44100, 192000, "[Resampler] Created: 44100→192000 Hz, ratio 4.353741, chunk_size 1024"},
      {48000, 96000, "[Resampler] Created: 48000→96000 Hz, ratio 2.000000, chunk_size 1024"},
      {192000, 96000, "[Resampler] Created: 192000→96000 Hz, ratio 0.500000, chunk_size 1024"},
  };
  for (const auto& c : cases) {
    log::ScopedCapture capture;
    auto r = create_resampler(c.from, c.to, 2);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(capture.out_lines(), std::vector<std::string>{c.line});
    EXPECT_TRUE(capture.err_lines().empty());
  }
  log::ScopedCapture capture;
  auto bad = create_resampler(0, 192000, 2);
  ASSERT_FALSE(bad.ok());
  // rfind at position 0 checks that the error starts with "Resampler: ".
  EXPECT_EQ(bad.error().rfind("Resampler: ", 0), 0u) << bad.error();
  // A refused creation logs nothing at all.
  EXPECT_TRUE(capture.lines().empty());
}

}  // namespace
}  // namespace lumirel
