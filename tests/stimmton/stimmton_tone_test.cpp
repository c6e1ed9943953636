#include "stimmton/stimmton_tone.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>

namespace lumirel {
namespace {

constexpr double kFull = 2147483647.0;

std::int32_t tone_scaled(double gain) { return static_cast<std::int32_t>(gain * kFull); }

// Left channel of every frame, checking that each block is stereo with equal channels.
struct Rendered {
  std::vector<std::int32_t> left;
  std::vector<std::size_t> block_frames;
  bool ended = false;
};

void render(StimmtonTone& tone, bool stop, int blocks, Rendered& out) {
  std::vector<std::int32_t> samples;
  for (int b = 0; b < blocks && !out.ended; ++b) {
    out.ended = tone.fill_block(stop, samples);
    ASSERT_EQ(samples.size() % 2, 0u);
    out.block_frames.push_back(samples.size() / 2);
    for (std::size_t i = 0; i < samples.size(); i += 2) {
      ASSERT_EQ(samples[i], samples[i + 1]) << "frame " << out.left.size();
      out.left.push_back(samples[i]);
    }
  }
}

// At a quarter of the rate the sine visits 0, 1, 0, −1, so frame 4k+1 shows the
// envelope itself.
TEST(StimmtonTone, FadesInFromZeroToFullLevelAtTheFadeLength) {
  for (std::uint32_t rate : {192000u, 96000u}) {
    SCOPED_TRACE(rate);
    StimmtonTone tone(rate / 4.0, rate);
    const std::uint64_t fade = rate / 20;
    ASSERT_EQ(tone.fade_frames(), fade);
    Rendered r;
    render(tone, false, 30, r);
    ASSERT_FALSE(r.ended);
    for (std::size_t b : r.block_frames) EXPECT_EQ(b, 512u);
    EXPECT_EQ(r.left[0], 0);
    EXPECT_EQ(r.left[1], tone_scaled(1.0 / static_cast<double>(fade)));
    EXPECT_EQ(r.left[fade - 3], tone_scaled(static_cast<double>(fade - 3) / static_cast<double>(fade)));
    EXPECT_LT(r.left[fade - 3], 2147483647);
    EXPECT_EQ(r.left[fade + 1], 2147483647);
    EXPECT_EQ(r.left[fade + 3], -2147483647);
  }
}

TEST(StimmtonTone, StopAtFullLevelFadesOutOverOneMoreFadeLength) {
  StimmtonTone tone(48000.0, 192000);
  Rendered before;
  render(tone, false, 20, before);  // 10,240 frames: past the fade-in
  const std::uint64_t m = tone.frames_made();

  Rendered after;
  render(tone, true, 100, after);
  ASSERT_TRUE(after.ended);
  EXPECT_EQ(after.left.size(), 9601u);
  ASSERT_EQ(after.block_frames.size(), 19u);
  for (std::size_t b = 0; b < 18; ++b) EXPECT_EQ(after.block_frames[b], 512u);
  EXPECT_EQ(after.block_frames.back(), 385u);
  EXPECT_EQ(after.left.back(), 0);
  EXPECT_EQ(after.left[1], tone_scaled(1.0 - 1.0 / 9600.0));
  EXPECT_EQ(after.left[9597], tone_scaled(1.0 - 9597.0 / 9600.0));
  EXPECT_EQ(tone.frames_made(), m + 9601);
}

TEST(StimmtonTone, StopDuringTheFadeInLetsItFinishFirst) {
  struct Case {
    const char* name;
    int blocks_before_stop;
    std::size_t frames_after_stop;
    // Gain at fade + 1 (frame 4k+1), where the fade-out takes over.
    double gain_after_fade_in;
  };
  const Case cases[] = {
      // m = 0: the fade-out is already over when the fade-in ends.
      {"stop seen by the first block", 0, 9601, 0.0},
      // m = 1024: the fade-out resumes at 1 − 8577/9600, below the fade-in's end.
      {"stop seen by the third block", 2, 9601, 1.0 - 8577.0 / 9600.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StimmtonTone tone(48000.0, 192000);
    Rendered r;
    render(tone, false, c.blocks_before_stop, r);
    std::size_t at_stop = r.left.size();
    render(tone, true, 100, r);
    ASSERT_TRUE(r.ended);
    EXPECT_EQ(r.left.size() - at_stop, c.frames_after_stop);
    // The fade-in is untouched by the stop.
    EXPECT_EQ(r.left[9597], tone_scaled(9597.0 / 9600.0));
    if (c.gain_after_fade_in > 0.0) {
      EXPECT_EQ(r.left[9601], tone_scaled(c.gain_after_fade_in));
    } else {
      EXPECT_EQ(r.left[9600], 0);
      EXPECT_EQ(r.left.size(), 9601u);
    }
    EXPECT_EQ(r.left.back(), 0);
  }
}

TEST(StimmtonTone, PhaseStaysInOneTurnForAnyPitch) {
  struct Case {
    const char* name;
    double hz;
  };
  const Case cases[] = {
      {"A4", 440.0}, {"negative", -440.0}, {"zero", 0.0}, {"above the rate", 250000.0},
      {"far below zero", -1e7},
  };
  const double two_pi = 2.0 * std::acos(-1.0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StimmtonTone tone(c.hz, 96000);
    std::vector<std::int32_t> samples;
    for (int b = 0; b < 2000; ++b) {
      tone.fill_block(false, samples);
      ASSERT_GE(tone.phase(), 0.0);
      ASSERT_LE(tone.phase(), two_pi);
    }
  }
}

TEST(StimmtonTone, PitchSignAndSilence) {
  // 440 Hz at 96 kHz: Δ = 2π·440/96000. A negative pitch mirrors the wave (same pitch),
  // 0 Hz is silence, both at full level after the fade-in.
  StimmtonTone up(440.0, 96000), down(-440.0, 96000), silent(0.0, 96000);
  std::vector<std::int32_t> a, b, z;
  std::int32_t peak = 0;
  for (int block = 0; block < 400; ++block) {
    up.fill_block(false, a);
    down.fill_block(false, b);
    silent.fill_block(false, z);
    for (std::size_t i = 0; i < a.size(); ++i) {
      ASSERT_LE(std::abs(static_cast<std::int64_t>(a[i]) + b[i]), 4096) << block << " " << i;
      ASSERT_EQ(z[i], 0);
      peak = std::max(peak, a[i]);
    }
  }
  EXPECT_GT(peak, 2147480000);
  // Over 204,800 frames the phase has advanced by frames × Δ, less whole turns.
  const double two_pi = 2.0 * std::acos(-1.0);
  const double expected = std::fmod(204800.0 * (440.0 * two_pi / 96000.0), two_pi);
  EXPECT_NEAR(up.phase(), expected, 1e-6);
}

}  // namespace
}  // namespace lumirel
