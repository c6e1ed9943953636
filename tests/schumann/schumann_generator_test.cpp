/*
 * Tests the Schumann pulse generator, which mixes short pulses into interleaved 32-bit sample
 * blocks and publishes the current pulse frequency process-wide. Every generator here is built
 * from the same seed, so a probe generator run over silence shows where a second one's pulse will
 * land in other input. The on/off switch is process-wide state: the fixture turns it on before
 * each test and off after, and the plain switch test expects it off at its start. The last test
 * covers the UTC day-of-year count that sets the seasonal term.
 */
#include "schumann/schumann_generator.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "schumann/schumann_switch.h"

namespace lumirel {
namespace {

// One seed for all generators, so any two built alike draw the same random numbers and produce
// identical pulses.
constexpr std::uint64_t kSeed = 7830;

// Each call gets its own random source; the defaults are day 0 (1 January) and stereo.
SchumannGenerator seeded_generator(std::uint32_t rate, std::uint16_t day = 0,
                                   std::size_t channels = 2) {
  return create_schumann_generator(rate, channels, day,
                                   std::make_unique<SeededUniformRandom>(kSeed));
}

// Everything but the random source, which has no value to compare.
void expect_same_state(const SchumannGenerator& a, const SchumannGenerator& b) {
  EXPECT_EQ(a.drift, b.drift);
  EXPECT_EQ(a.channels, b.channels);
  EXPECT_EQ(a.phase_s, b.phase_s);
  EXPECT_EQ(a.pulse_len, b.pulse_len);
  EXPECT_EQ(a.pulse_pos, b.pulse_pos);
  EXPECT_EQ(a.amplitude, b.amplitude);
  EXPECT_EQ(a.sample_rate, b.sample_rate);
  EXPECT_EQ(a.pulse_active, b.pulse_active);
}

// The index of the first frame whose left sample is not 0, or -1.
long first_pulse_frame(const std::vector<std::int32_t>& block) {
  // Steps by two, so it assumes stereo blocks and looks only at the left sample of each frame.
  for (std::size_t i = 0; i < block.size(); i += 2) {
    if (block[i] != 0) return static_cast<long>(i / 2);
  }
  return -1;
}

class SchumannSwitchedOn : public ::testing::Test {
 protected:
  void SetUp() override {
    // The switch only toggles, so it is checked first; TearDown puts it back off so that tests
    // which expect it off hold in any order.
    if (!is_schumann_enabled()) flip_schumann_enabled();
  }
  void TearDown() override {
    if (is_schumann_enabled()) flip_schumann_enabled();
  }
};

// Every test starts with the process-wide frequency as at start (tests/support/test_main.cpp).
TEST_F(SchumannSwitchedOn, CurrentHzIsZeroUntilMixedThenTheFirstFramesFrequency) {
  EXPECT_EQ(read_schumann_hz(), 0.0);

  // Nothing is stored for a block shorter than one frame.
  SchumannGenerator g = seeded_generator(192000);
  // With two channels a single sample is less than one frame, so no frame is mixed and no
  // frequency is stored.
  std::vector<std::int32_t> lone_sample{5};
  mix_schumann_pulses(g, lone_sample);
  EXPECT_EQ(lone_sample[0], 5);
  EXPECT_EQ(read_schumann_hz(), 0.0);

  std::vector<std::int32_t> block(2 * 512);
  mix_schumann_pulses(g, block);
  // 1 January: 7.83 − 0.0520 (season) + 0.0322 (the 2.3-hour term at t ≈ 0).
  EXPECT_NEAR(read_schumann_hz(), 7.8102, 1e-4);

  // Switched off, the value stays where it was.
  double last = read_schumann_hz();
  // Now off: a generator for day 182, whose frequency differs, must not change the stored reading.
  flip_schumann_enabled();
  SchumannGenerator other = seeded_generator(192000, 182);
  mix_schumann_pulses(other, block);
  EXPECT_EQ(read_schumann_hz(), last);
}

TEST_F(SchumannSwitchedOn, SeasonalTermFollowsTheDayOfTheYear) {
  struct Case {
    std::uint16_t day;
    double hz;  // first frame's frequency of a fresh generator
  };
  const Case cases[] = {{0, 7.8102}, {91, 7.8920}, {182, 7.9144}, {300, 7.8125}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.day);
    SchumannGenerator g = seeded_generator(96000, c.day);
    // One frame is enough to store the first frame's frequency.
    std::vector<std::int32_t> block(2);
    mix_schumann_pulses(g, block);
    EXPECT_NEAR(read_schumann_hz(), c.hz, 2e-4);
  }
}

TEST_F(SchumannSwitchedOn, FirstPulseAt192kHz) {
  SchumannGenerator g = seeded_generator(192000);
  EXPECT_EQ(g.pulse_len, 576u);
  std::vector<std::int32_t> block(2 * 30000);
  mix_schumann_pulses(g, block);

  long start = first_pulse_frame(block);
  // After the first full period, about 1/7.81 s.
  ASSERT_NEAR(start, 192000 / 7.8102, 2.0);
  auto left = [&](long frame) { return block[static_cast<std::size_t>(2 * frame)]; };
  auto right = [&](long frame) { return block[static_cast<std::size_t>(2 * frame + 1)]; };
  // These values come from the fixed seed; the same first sample shows up at every rate and in the
  // saturation test.
  EXPECT_EQ(left(start), 168288472);
  EXPECT_EQ(left(start + 1), -116783770);
  EXPECT_EQ(left(start + 2), 165392013);
  EXPECT_EQ(left(start + 575), -800663);
  EXPECT_EQ(left(start + 576), 0);
  for (long f = start; f < start + 576; ++f) {
    ASSERT_NE(left(f), 0) << f;
    // Each channel carries the same pulse sample.
    ASSERT_EQ(left(f), right(f)) << f;
  }
  // Nothing else until the next period.
  EXPECT_TRUE(std::all_of(block.begin() + 2 * (start + 576), block.end(),
                          [](std::int32_t s) { return s == 0; }));
}

TEST_F(SchumannSwitchedOn, PulseLengthFollowsTheRate) {
  struct Case {
    std::uint32_t rate;
    std::uint64_t pulse_len;
  };
  const Case cases[] = {{96000, 288}, {44100, 132}, {48000, 144}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    SchumannGenerator g = seeded_generator(c.rate);
    EXPECT_EQ(g.pulse_len, c.pulse_len);
    // rate / 5 frames is 0.2 s; pulses start near 0.128 s and 0.256 s, so exactly one falls
    // inside.
    std::vector<std::int32_t> block(2 * c.rate / 5);  // 0.2 s: exactly one pulse
    mix_schumann_pulses(g, block);
    long start = first_pulse_frame(block);
    ASSERT_GE(start, 0);
    // Counts samples of both channels, hence twice the pulse length.
    long nonzero = std::count_if(block.begin(), block.end(), [](std::int32_t s) { return s != 0; });
    EXPECT_EQ(nonzero, static_cast<long>(2 * c.pulse_len));
    EXPECT_EQ(block[static_cast<std::size_t>(2 * start)], 168288472);
  }
}

TEST_F(SchumannSwitchedOn, AddsWithSaturation) {
  // Find where the pulse lands, then mix the same (same seed) over loud samples.
  std::vector<std::int32_t> silent(2 * 30000);
  SchumannGenerator probe = seeded_generator(192000);
  mix_schumann_pulses(probe, silent);
  long start = first_pulse_frame(silent);
  ASSERT_GT(start, 0);

  std::vector<std::int32_t> loud(2 * 30000, 1000);
  auto at = [&](long frame, int channel) -> std::int32_t& {
    return loud[static_cast<std::size_t>(2 * frame + channel)];
  };
  // 2100000000 + 168288472 exceeds 2147483647 and must clamp, while the opposite-signed sums stay
  // in range and add exactly.
  at(start, 0) = 2100000000;
  at(start, 1) = -2100000000;
  at(start + 1, 0) = -2100000000;
  at(start + 1, 1) = 2100000000;
  SchumannGenerator g = seeded_generator(192000);
  mix_schumann_pulses(g, loud);
  EXPECT_EQ(at(start, 0), 2147483647);
  EXPECT_EQ(at(start, 1), -2100000000 + 168288472);
  // −2100000000 − 116783770 = −2216783770 clamps to the int32 minimum.
  EXPECT_EQ(at(start + 1, 0), -2147483648);
  EXPECT_EQ(at(start + 1, 1), 2100000000 - 116783770);
  EXPECT_EQ(at(start + 2, 0), 1000 + 165392013);
  EXPECT_EQ(at(start - 1, 0), 1000);
}

TEST_F(SchumannSwitchedOn, SwitchedOffLeavesBlockAndGeneratorUntouched) {
  SchumannGenerator g = seeded_generator(192000);
  // Stop in the middle of the first pulse.
  std::vector<std::int32_t> probe(2 * 30000);
  {
    SchumannGenerator p = seeded_generator(192000);
    mix_schumann_pulses(p, probe);
  }
  long start = first_pulse_frame(probe);
  ASSERT_GT(start, 0);
  // Stops 100 frames into the first pulse, so the generator is mid-pulse when switched off.
  std::vector<std::int32_t> head(static_cast<std::size_t>(2 * (start + 100)));
  mix_schumann_pulses(g, head);
  ASSERT_TRUE(g.pulse_active);
  double hz_before = read_schumann_hz();

  // A fresh generator with the moving state copied over; expect_same_state then shows that mixing
  // while off changed nothing.
  SchumannGenerator snapshot = seeded_generator(192000);
  snapshot.drift = g.drift;
  snapshot.phase_s = g.phase_s;
  snapshot.pulse_pos = g.pulse_pos;
  snapshot.pulse_active = g.pulse_active;

  flip_schumann_enabled();
  std::vector<std::int32_t> passing(2 * 4096);
  // A varied, nonzero pattern, so any change made while off would show.
  for (std::size_t i = 0; i < passing.size(); ++i) passing[i] = static_cast<std::int32_t>(i * 7919);
  const std::vector<std::int32_t> original = passing;
  mix_schumann_pulses(g, passing);
  EXPECT_EQ(passing, original);
  expect_same_state(g, snapshot);
  EXPECT_EQ(read_schumann_hz(), hz_before);

  // Back on, the cut-off pulse goes on where it stopped.
  flip_schumann_enabled();
  // Together head and tail span the probe's length; if the state was frozen while off, the tail
  // matches the probe from the same point.
  std::vector<std::int32_t> tail(probe.size() - head.size());
  mix_schumann_pulses(g, tail);
  EXPECT_TRUE(std::equal(tail.begin(), tail.end(), probe.begin() + static_cast<long>(head.size())));
}

TEST_F(SchumannSwitchedOn, BlockSizeDoesNotChangeTheSound) {
  // Ten seconds in one block or in the decode threads' odd-sized pieces: the same output.
  const std::size_t frames = 96000 * 10;
  std::vector<std::int32_t> whole(2 * frames);
  SchumannGenerator a = seeded_generator(96000, 45);
  mix_schumann_pulses(a, whole);

  std::vector<std::int32_t> pieces(2 * frames);
  SchumannGenerator b = seeded_generator(96000, 45);
  std::size_t at = 0;
  // Sizes of 1 and 2 frames split pulses across calls; the cycle repeats until ten seconds are
  // covered.
  const std::size_t sizes[] = {1, 511, 4096, 1023, 2};
  for (std::size_t i = 0; at < frames; ++i) {
    // The last piece is cut to the frames still left.
    std::size_t n = std::min(sizes[i % 5], frames - at);
    mix_schumann_pulses(b, std::span(pieces).subspan(2 * at, 2 * n));
    at += n;
  }
  EXPECT_EQ(pieces, whole);
  // About 7.8 pulses a second.
  long starts = 0;
  for (std::size_t f = 0; f < frames; ++f) {
    // Counts pulse starts by their seed-fixed first sample; ten seconds at about 7.8 Hz gives
    // about 78.
    if (whole[2 * f] == 168288472) ++starts;
  }
  EXPECT_GE(starts, 77);
  EXPECT_LE(starts, 80);
}

TEST_F(SchumannSwitchedOn, TrailingPartialFrameIsLeftAlone) {
  // Three channels, two whole frames and one stray sample; mixed long enough for a pulse.
  SchumannGenerator g = seeded_generator(192000, 0, 3);
  // 90001 samples: 30000 three-channel frames and one stray sample past the last whole frame.
  std::vector<std::int32_t> block(3 * 30000 + 1, 0);
  block.back() = 42;
  mix_schumann_pulses(g, block);
  EXPECT_EQ(block.back(), 42);
  long start = -1;
  for (std::size_t f = 0; f < 30000; ++f) {
    if (block[3 * f] != 0) {
      start = static_cast<long>(f);
      break;
    }
  }
  ASSERT_GT(start, 0);
  // The pulse is written alike into all three channels.
  for (int c = 0; c < 3; ++c) EXPECT_EQ(block[static_cast<std::size_t>(3 * start + c)], 168288472);
}

TEST(SchumannSwitch, FlipReturnsTheNewValue) {
  // Holds because the fixture's TearDown and the test main leave the switch off.
  ASSERT_FALSE(is_schumann_enabled());
  EXPECT_TRUE(flip_schumann_enabled());
  EXPECT_TRUE(is_schumann_enabled());
  EXPECT_FALSE(flip_schumann_enabled());
  EXPECT_FALSE(is_schumann_enabled());
}

TEST(SchumannDayOfYear, CountsFromZeroInUtc) {
  struct Case {
    const char* name;
    std::int64_t unix_seconds;
    std::uint16_t day;
  };
  // Day 0 is 1 January; one second earlier is day 364 of a common year, and 31 December of leap
  // year 2024 is day 365.
  const Case cases[] = {
      {"2026-01-01 00:00", 1767225600, 0},
      {"2025-12-31 23:59:59", 1767225599, 364},
      {"2026-12-31 23:59", 1798761540, 364},
      {"2024-12-31, a leap year", 1735603200, 365},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(compute_day_of_year(c.unix_seconds), c.day);
  }
  // Without an argument the current time is used; the result still lies in 0 to 365.
  EXPECT_LE(compute_day_of_year(), 365);
}

}  // namespace
}  // namespace lumirel
