/*
 * Tests the pitch shifter made by create_pitch_shifter. Shifts under a tenth of a cent must pass
 * audio through untouched, and larger shifts must move a sine's measured frequency by the
 * requested cents while keeping the length. The shifter must feed only whole frames, carry
 * full-scale levels without wrapping, log one setup line, and refuse parameters outside its range
 * without logging. The helpers build interleaved sines, feed them in blocks and flush, then
 * measure each channel by its rising zero crossings.
 */
#include "pitch/pitch_shifter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include "common/log.h"

namespace lumirel {
namespace {

constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();

// A failed create is reported with its error text through EXPECT_TRUE, since a helper that returns
// a value cannot use ASSERT.
PitchShifter make(double cents, std::size_t channels = 2, std::uint32_t rate = 44100) {
  auto s = create_pitch_shifter(cents, channels, rate);
  EXPECT_TRUE(s.ok()) << (s.ok() ? "" : s.error());
  return std::move(s).value();
}

std::vector<std::int32_t> sine(double hz, std::size_t channels, std::uint32_t rate,
                               std::size_t frames) {
  // Interleaved samples at half of full scale, with channel c offset by c radians of phase so that
  // channels differ.
  std::vector<std::int32_t> s(frames * channels);
  for (std::size_t f = 0; f < frames; ++f)
    for (std::size_t c = 0; c < channels; ++c)
      s[f * channels + c] = static_cast<std::int32_t>(
          0.5 * 2147483647.0 * std::sin(2.0 * std::numbers::pi * hz * f / rate + c));
  return s;
}

// Feeds `in` in blocks of `block_frames`, then flushes; everything that came out.
std::vector<std::int32_t> run(PitchShifter& s, const std::vector<std::int32_t>& in,
                              std::size_t block_frames) {
  std::vector<std::int32_t> out;
  // The step counts interleaved samples, block_frames × channels; the last block takes what is
  // left before the flush.
  const std::size_t step = block_frames * s.channels();
  for (std::size_t i = 0; i < in.size(); i += step)
    s.process(std::span(in).subspan(i, std::min(step, in.size() - i)), out);
  s.flush(out);
  return out;
}

// Frequency of one channel from its rising zero crossings, interpolated.
double measured_hz(const std::vector<std::int32_t>& s, std::size_t channels, std::size_t c,
                   double rate, std::size_t skip_frames) {
  // cycles starts at −1, so N crossings count the N − 1 whole periods between the first and the
  // last. For example, 11 crossings at 100.0 and 200.0 give 10 cycles over 100 frames, which is
  // rate/10. Fewer than two crossings return 0.
  double first = -1, last = -1;
  int cycles = -1;
  const std::size_t frames = s.size() / channels;
  // skip_frames are left out at both ends, which keeps the start-up and the flush padding out of
  // the measurement.
  for (std::size_t f = skip_frames + 1; f + skip_frames < frames; ++f) {
    const double a = s[(f - 1) * channels + c], b = s[f * channels + c];
    if (a < 0 && b >= 0) {
      // The linear interpolation places the crossing the fraction a/(a − b) of the way from frame
      // f − 1 to f.
      const double t = (f - 1) + a / (a - b);
      if (first < 0) first = t;
      last = t;
      ++cycles;
    }
  }
  return cycles > 0 ? cycles * rate / (last - first) : 0.0;
}

TEST(PitchShifter, BelowATenthOfACentTheAudioPassesThroughUnchanged) {
  // Every magnitude here is below 0.1, including 0.0999. Blocks of random values with kMin
  // appended, of odd and even sizes and a one-sample block, must come back exactly as given, and
  // the flush must add nothing.
  for (double cents : {0.0, 0.05, -0.09, 0.0999}) {
    SCOPED_TRACE(cents);
    log::ScopedCapture capture;
    PitchShifter s = make(cents);
    EXPECT_TRUE(s.passes_through());
    std::mt19937 gen(3);
    for (std::size_t n : {4096u, 1u, 777u, 0u, 2u}) {
      std::vector<std::int32_t> block(n);
      for (auto& v : block) v = static_cast<std::int32_t>(gen());
      block.push_back(kMin);
      EXPECT_EQ(shift_pitch(s, block), block);
    }
    EXPECT_TRUE(flush_pitch_shifter(s).empty());
  }
  // -0.1 is not below 0.1: SoundTouch holds the first block back.
  log::ScopedCapture capture;
  PitchShifter s = make(-0.1);
  EXPECT_FALSE(s.passes_through());
  const auto block = sine(440.0, 2, 44100, 1024);
  EXPECT_NE(shift_pitch(s, block), block);
}

TEST(PitchShifter, ShiftsTheFrequencyByTheCentsAndKeepsTheLength) {
  struct Case {
    double cents;
    std::size_t channels;
    std::uint32_t rate;
  };
  const Case cases[] = {
      {100.0, 2, 44100}, {-1200.0, 2, 44100}, {13.3, 1, 48000}, {-250.0, 3, 96000},
      // The widest shifts, at the lowest and the highest source rate.
      {2400.0, 2, 44100}, {-2400.0, 2, 44100}, {2400.0, 2, 192000}, {-2400.0, 2, 192000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cents);
    log::ScopedCapture capture;
    PitchShifter s = make(c.cents, c.channels, c.rate);
    // Three seconds of a 440 Hz sine, fed in 1000-frame blocks and then flushed.
    const std::size_t frames = 3 * c.rate;
    const auto out = run(s, sine(440.0, c.channels, c.rate, frames), 1000);
    ASSERT_EQ(out.size() % c.channels, 0u);
    // The output is as long as the input, give or take SoundTouch's flush padding.
    EXPECT_NEAR(static_cast<double>(out.size() / c.channels), static_cast<double>(frames),
                1024.0);
    // For example, +100 cents gives 440 × 2^(1/12) ≈ 466.16 Hz. The tolerance is 0.2 %, and half a
    // second is skipped at each end.
    const double want = 440.0 * std::exp2(c.cents / 1200.0);
    for (std::size_t ch = 0; ch < c.channels; ++ch)
      EXPECT_NEAR(measured_hz(out, c.channels, ch, c.rate, c.rate / 2), want, want * 0.002)
          << "channel " << ch;
  }
}

TEST(PitchShifter, ReadsOnlyWholeFrames) {
  log::ScopedCapture capture;
  const auto music = sine(300.0, 2, 44100, 20000);
  // A lone sample feeds nothing; five samples feed two frames.
  PitchShifter a = make(50.0), b = make(50.0);
  EXPECT_TRUE(shift_pitch(a, std::vector<std::int32_t>{12345}).empty());
  std::vector<std::int32_t> five(music.begin(), music.begin() + 5);
  shift_pitch(a, five);
  shift_pitch(b, std::span(music).first(4));
  const auto rest = std::span(music).subspan(4);
  // Shifter a received a lone sample and then five, and b received four; both were then given the
  // same rest. Equal outputs show that the lone sample and the fifth were dropped, and that a read
  // exactly the same four samples as b.
  auto out_a = shift_pitch(a, rest), out_b = shift_pitch(b, rest);
  EXPECT_FALSE(out_a.empty());
  EXPECT_EQ(out_a, out_b);
  const auto tail_a = flush_pitch_shifter(a), tail_b = flush_pitch_shifter(b);
  EXPECT_EQ(tail_a, tail_b);
}

TEST(PitchShifter, FullScaleSurvivesBothConversions) {
  for (std::int32_t level : {kMin, kMax}) {
    SCOPED_TRACE(level);
    log::ScopedCapture capture;
    PitchShifter s = make(100.0);
    // One second of stereo held at the limit. Levels are compared as fractions of 2^31, so kMax
    // reads just under 1 and kMin reads exactly −1.
    const std::vector<std::int32_t> in(2 * 44100, level);
    const auto out = run(s, in, 4096);
    ASSERT_GT(out.size(), 2u * 30000);
    // Past the start-up the level holds, within 1 %, with no wrap past the limits.
    for (std::size_t i = 2 * 10000; i < 2 * 30000; ++i)
      ASSERT_NEAR(out[i] / 2147483648.0, level / 2147483648.0, 0.01) << i;
  }
}

TEST(PitchShifter, LogsItsSetup) {
  struct Case {
    double cents;
    std::size_t channels;
    std::uint32_t rate;
    const char* line;
  };
  // The line gives the cents with a sign and one decimal, the ratio 2^(cents/1200) to six
  // decimals, the rate and the channel count; for example, −1200 cents gives 0.500000. Sixteen
  // channels are accepted.
  const Case cases[] = {
      {100.0, 2, 44100, "[PitchShifter] SoundTouch: +100.0 cents (ratio 1.059463) @ 44100 Hz, 2 ch"},
      {-1200.0, 1, 48000, "[PitchShifter] SoundTouch: -1200.0 cents (ratio 0.500000) @ 48000 Hz, 1 ch"},
      {0.0, 2, 96000, "[PitchShifter] SoundTouch: +0.0 cents (ratio 1.000000) @ 96000 Hz, 2 ch"},
      {13.3, 16, 44100, "[PitchShifter] SoundTouch: +13.3 cents (ratio 1.007712) @ 44100 Hz, 16 ch"},
  };
  for (const auto& c : cases) {
    log::ScopedCapture capture;
    auto s = create_pitch_shifter(c.cents, c.channels, c.rate);
    ASSERT_TRUE(s.ok());
    // Creation writes exactly this one line to standard output and nothing to standard error.
    EXPECT_EQ(capture.out_lines(), std::vector<std::string>{c.line});
    EXPECT_TRUE(capture.err_lines().empty());
  }
}

TEST(PitchShifter, RefusesWhatSoundTouchWouldThrowFor) {
  struct Case {
    double cents;
    std::size_t channels;
    std::uint32_t rate;
  };
  // Beyond two octaves SoundTouch misses; far beyond it crashes (ratio 1/430,000) or
  // never finishes a block (ratio 2,300).
  for (const auto& c : {Case{100.0, 0, 44100}, Case{100.0, 17, 44100}, Case{100.0, 2, 0},
                        Case{std::numeric_limits<double>::quiet_NaN(), 2, 44100}, Case{2400.1, 2, 44100},
                        Case{-2400.1, 2, 44100}, Case{-22451.5, 2, 44100}, Case{13400.0, 2, 44100}}) {
    log::ScopedCapture capture;
    // Refused parameters are 0 channels, 17 channels, rate 0, NaN cents and anything beyond ±2400
    // cents.
    auto s = create_pitch_shifter(c.cents, c.channels, c.rate);
    ASSERT_FALSE(s.ok());
    // rfind from position 0 returning 0 means the error text starts with the prefix.
    EXPECT_EQ(s.error().rfind("PitchShifter: ", 0), 0u) << s.error();
    EXPECT_TRUE(capture.lines().empty());
  }
}

}  // namespace
}  // namespace lumirel
