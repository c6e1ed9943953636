#pragma once
// The pulse mixer of one playback: while the Schumann switch is on, adds a short
// decaying click, alternating in sign frame by frame, about 7.83 times a second to each
// block just before it goes to the output. Owned and used by one decode thread.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "platform/random/uniform_random.h"
#include "schumann/schumann_drift.h"

namespace lumirel {

struct SchumannGenerator {
  SchumannDrift drift;
  std::size_t channels = 2;
  double phase_s = 0.0;  // since the last pulse start, less whole periods
  std::uint64_t pulse_len = 0;  // frames: 3 ms of the output rate
  std::uint64_t pulse_pos = 0;  // next pulse frame
  double amplitude = 168288472.72174737;  // about -22.1 dBFS in 32-bit sample units
  std::uint32_t sample_rate = 0;
  bool pulse_active = false;
  // This playback's own draws for the drift.
  std::unique_ptr<UniformRandom> random;
};

// A generator for `sample_rate`, `channels` samples per frame (at least 1) and the
// 0-based day of the year. Its draws come from `random`.
SchumannGenerator create_schumann_generator(std::uint32_t sample_rate, std::size_t channels,
                                            std::uint16_t day_of_year,
                                            std::unique_ptr<UniformRandom> random);
// The same with draws seeded from the system.
SchumannGenerator create_schumann_generator(std::uint32_t sample_rate, std::size_t channels,
                                            std::uint16_t day_of_year);

// Adds the pulses to `block` (interleaved, `channels` per frame) in place, with
// saturation. With the switch off nothing changes, the generator's time included.
void mix_schumann_pulses(SchumannGenerator& generator, std::span<std::int32_t> block) noexcept;

// 0-based day of the UTC year at `unix_seconds` (0 on 1 January, 365 on 31 December of
// a leap year).
std::uint16_t compute_day_of_year(std::int64_t unix_seconds) noexcept;
// The same by the system clock.
std::uint16_t compute_day_of_year();

}  // namespace lumirel
