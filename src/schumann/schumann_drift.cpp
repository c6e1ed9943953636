#include "schumann/schumann_drift.h"

#include <cmath>

namespace lumirel {

namespace {
constexpr double kTwoPi = 6.283185307179586;
constexpr double kPiOver3 = 1.0471975511965976;
}  // namespace

SchumannDrift new_schumann_drift(std::uint16_t day_of_year, UniformRandom& random) {
  SchumannDrift drift;
  drift.day_of_year = day_of_year;
  drift.target_offset = (random.next_unit() - 0.5) * 0.06;
  drift.draw_interval_s = 300.0 + 200.0 * random.next_unit();
  return drift;
}

// The operations keep the order in which the frequency was defined, so the same
// inputs give the same bits everywhere.
double advance_schumann_drift(SchumannDrift& drift, double dt, UniformRandom& random) {
  drift.clock_s += dt;
  drift.since_draw_s += dt;
  if (drift.since_draw_s >= drift.draw_interval_s) {
    drift.since_draw_s = 0.0;
    double u1 = random.next_unit();
    double u2 = random.next_unit();
    drift.target_offset = (u1 - 0.5) * 2.0 * drift.drift_span;
    drift.draw_interval_s = (u2 * 0.8 + 0.6) * drift.base_interval_s;
  }
  // A 90-second time constant, so a new offset is approached over minutes.
  double k = std::exp(-dt / (0.3 * drift.base_interval_s));
  drift.smoothed_offset += (drift.target_offset - drift.smoothed_offset) * (1.0 - k);

  const double t = drift.clock_s;
  const double d = drift.day_of_year;
  return drift.seasonal_depth * std::sin(kTwoPi * d / 365.0 - kPiOver3) + drift.base_hz +
         (0.05 * std::sin(kTwoPi * t / 8280.0 + 0.7) + 0.1 * std::sin(kTwoPi * t / 21600.0)) +
         drift.smoothed_offset;
}

}  // namespace lumirel
