#pragma once
// The slowly drifting pulse frequency of one generator: a seasonal term by the day of
// the year, two slow oscillations over the switched-on playing time, and a random
// offset redrawn every few minutes and approached smoothly. Used by one thread only.

#include <cstdint>

#include "platform/random/uniform_random.h"

namespace lumirel {

struct SchumannDrift {
  double base_hz = 7.83;
  double seasonal_depth = 0.06;
  double clock_s = 0.0;           // sum of every dt advanced
  double smoothed_offset = 0.0;   // Hz
  double target_offset = 0.0;     // Hz, what smoothed_offset approaches
  double since_draw_s = 0.0;
  double draw_interval_s = 300.0;
  double drift_span = 0.03;       // half-width in Hz of a redrawn target_offset
  double base_interval_s = 300.0; // redraw interval base and smoothing time scale
  std::uint16_t day_of_year = 0;  // 0 for 1 January

  bool operator==(const SchumannDrift&) const = default;
};

// Draws twice: first the starting offset in [-0.03, 0.03), then the first redraw
// interval in [300, 500) seconds.
SchumannDrift new_schumann_drift(std::uint16_t day_of_year, UniformRandom& random);

// Advances the drift by dt seconds and returns the pulse frequency in Hz (about 7.59
// to 8.07).
double advance_schumann_drift(SchumannDrift& drift, double dt, UniformRandom& random);

}  // namespace lumirel
