/*
 * Builds per-playback pulse mixers and adds their clicks to interleaved blocks. Creation draws the
 * starting drift from the generator's own random source and fixes the pulse length at 3 ms of the
 * rate. Mixing walks a block frame by frame: it advances the drift, publishes the first frame's
 * frequency, starts a pulse once the accumulated phase reaches one period, and adds one clamped
 * value to every channel of each pulse frame. Phase, pulse position and drift carry over between
 * blocks.
 */
#include "schumann/schumann_generator.h"

#include <cassert>
#include <cmath>
#include <limits>

#include "common/sample_convert.h"
#include "common/utc_date.h"
#include "platform/threads/clock.h"
#include "schumann/schumann_switch.h"

namespace lumirel {

namespace {

constexpr double kPulseSeconds = 0.003;
constexpr double kPulseDecay = -5.0;  // a pulse decays to exp(-5) of its peak
constexpr double kOddFrameSign = -0.7;

// Non-positive or NaN seconds give 0 frames and anything at or above 2^64 gives the maximum;
// otherwise the value is truncated, so 44100 Hz gives 132 frames and 192000 Hz gives 576.
std::uint64_t saturating_frames(double x) noexcept {
  if (std::isnan(x) || x <= 0.0) return 0;
  if (x >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(x);
}

std::int32_t pulse_sample(double x) noexcept {
  if (std::isnan(x)) return 0;
  if (x > 2147483647.0) x = 2147483647.0;
  if (x < -2147483648.0) x = -2147483648.0;
  return static_cast<std::int32_t>(x);  // truncates toward zero
}

}  // namespace

SchumannGenerator create_schumann_generator(std::uint32_t sample_rate, std::size_t channels,
                                            std::uint16_t day_of_year,
                                            std::unique_ptr<UniformRandom> random) {
  SchumannGenerator generator;
  // Drawn before the move below, which leaves `random` empty.
  generator.drift = new_schumann_drift(day_of_year, *random);
  generator.channels = channels;
  generator.pulse_len = saturating_frames(static_cast<double>(sample_rate) * kPulseSeconds);
  generator.sample_rate = sample_rate;
  generator.random = std::move(random);
  return generator;
}

SchumannGenerator create_schumann_generator(std::uint32_t sample_rate, std::size_t channels,
                                            std::uint16_t day_of_year) {
  return create_schumann_generator(sample_rate, channels, day_of_year, system_seeded_random());
}

void mix_schumann_pulses(SchumannGenerator& g, std::span<std::int32_t> block) noexcept {
  if (!is_schumann_enabled()) return;
  assert(g.random && "made by create_schumann_generator");
  // A block shorter than one frame returns unchanged, with no time advanced; a trailing partial
  // frame is left unmixed.
  if (g.channels == 0 || block.size() < g.channels) return;
  const std::size_t frames = block.size() / g.channels;
  const double dt = 1.0 / g.sample_rate;

  for (std::size_t frame = 0; frame < frames; ++frame) {
    double f = advance_schumann_drift(g.drift, dt, *g.random);
    if (frame == 0) store_schumann_hz(f);

    // Tested every frame, so a pulse starts on the exact frame its period ends.
    g.phase_s += dt;
    // A period ending while a pulse still sounds restarts it at frame 0. At 7.83 Hz and 192 kHz a
    // period is about 24521 frames.
    if (g.phase_s >= 1.0 / f) {
      g.phase_s -= 1.0 / f;
      g.pulse_active = true;
      g.pulse_pos = 0;
    } else if (!g.pulse_active) {
      continue;
    }

    const std::uint64_t n = g.pulse_pos;
    const double sign = n % 2 == 0 ? 1.0 : kOddFrameSign;
    const double value =
        std::exp((static_cast<double>(n) / static_cast<double>(g.pulse_len)) * kPulseDecay) *
        g.amplitude * sign;
    const std::int32_t pulse = pulse_sample(value);
    std::int32_t* samples = block.data() + frame * g.channels;
    for (std::size_t c = 0; c < g.channels; ++c) {
      samples[c] = saturating_add(samples[c], pulse);
    }

    g.pulse_pos += 1;
    if (g.pulse_pos >= g.pulse_len) g.pulse_active = false;
  }
}

std::uint16_t compute_day_of_year(std::int64_t unix_seconds) noexcept {
  return static_cast<std::uint16_t>(utc_date_from_unix_seconds(unix_seconds).day_of_year);
}

std::uint16_t compute_day_of_year() { return compute_day_of_year(system_clock().unix_seconds()); }

}  // namespace lumirel
