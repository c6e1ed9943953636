#include "schumann/schumann_drift.h"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

namespace lumirel {
namespace {

// Hands out the given draws in order and counts them.
class ScriptedRandom : public UniformRandom {
 public:
  explicit ScriptedRandom(std::vector<double> draws) : draws_(std::move(draws)) {}
  double next_unit() override { return draws_.at(taken_++); }
  std::size_t taken() const { return taken_; }

 private:
  std::vector<double> draws_;
  std::size_t taken_ = 0;
};

TEST(SchumannDrift, CreationDrawsOffsetThenInterval) {
  ScriptedRandom random({0.25, 0.5});
  SchumannDrift drift = new_schumann_drift(10, random);
  EXPECT_EQ(random.taken(), 2u);
  EXPECT_DOUBLE_EQ(drift.target_offset, -0.015);
  EXPECT_DOUBLE_EQ(drift.draw_interval_s, 400.0);
  EXPECT_EQ(drift.smoothed_offset, 0.0);
  EXPECT_EQ(drift.clock_s, 0.0);
  EXPECT_EQ(drift.day_of_year, 10);
}

TEST(SchumannDrift, RedrawsWhenTheIntervalIsReachedAndSmoothsTowardsTheTarget) {
  ScriptedRandom random({0.25, 0.5, 0.75, 0.0});
  SchumannDrift drift = new_schumann_drift(0, random);

  // Just short of the 400-second interval: no draw, the offset moves 1 − e^(−399.9/90)
  // of the way to the target.
  double hz = advance_schumann_drift(drift, 399.9, random);
  EXPECT_EQ(random.taken(), 2u);
  EXPECT_NEAR(drift.smoothed_offset, -0.015 * (1.0 - std::exp(-399.9 / 90.0)), 1e-15);
  EXPECT_DOUBLE_EQ(drift.since_draw_s, 399.9);
  const double pi = std::acos(-1.0);
  double expected = 0.06 * std::sin(-pi / 3.0) + 7.83 +
                    (0.05 * std::sin(2.0 * pi * 399.9 / 8280.0 + 0.7) +
                     0.1 * std::sin(2.0 * pi * 399.9 / 21600.0)) +
                    drift.smoothed_offset;
  EXPECT_NEAR(hz, expected, 1e-12);

  // Crossing it: the target is drawn first, then the next interval (180 to 420 s).
  advance_schumann_drift(drift, 0.2, random);
  EXPECT_EQ(random.taken(), 4u);
  EXPECT_DOUBLE_EQ(drift.target_offset, 0.015);
  EXPECT_DOUBLE_EQ(drift.draw_interval_s, 180.0);
  EXPECT_EQ(drift.since_draw_s, 0.0);
  EXPECT_DOUBLE_EQ(drift.clock_s, 400.1);
}

TEST(SchumannDrift, StaysInItsRangeOverADay) {
  SeededUniformRandom random(1);
  for (std::uint16_t day : {std::uint16_t{0}, std::uint16_t{182}, std::uint16_t{365}}) {
    SchumannDrift drift = new_schumann_drift(day, random);
    for (int second = 0; second < 86400; ++second) {
      double hz = advance_schumann_drift(drift, 1.0, random);
      ASSERT_GE(hz, 7.59);
      ASSERT_LE(hz, 8.07);
      ASSERT_GE(drift.target_offset, -0.03);
      ASSERT_LT(drift.target_offset, 0.03);
      ASSERT_LT(drift.since_draw_s, 500.0);  // the first interval is 300 to 500 s
    }
  }
}

}  // namespace
}  // namespace lumirel
