#pragma once
// Telling pitches apart in rendered audio: the energy of one channel at one frequency
// (Goertzel), and whether a stretch sounds at a pitch rather than a semitone off it.

#include <cmath>
#include <cstddef>
#include <numbers>
#include <span>

namespace lumirel::testing_support {

// Energy at `hz` of `channel` over `frames` frames from `first_frame` of interleaved
// samples with `channels` per frame.
template <class Sample>
double tone_power(std::span<const Sample> interleaved, std::size_t channels, std::size_t channel,
                  std::size_t first_frame, std::size_t frames, double rate, double hz) {
  const double k = 2.0 * std::cos(2.0 * std::numbers::pi * hz / rate);
  double s1 = 0, s2 = 0;
  for (std::size_t i = 0; i < frames; ++i) {
    const double x = static_cast<double>(interleaved[(first_frame + i) * channels + channel]);
    const double s0 = x + k * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return s1 * s1 + s2 * s2 - k * s1 * s2;
}

// The stretch sounds at `hz`: far more energy there than a semitone above or below.
template <class Sample>
bool sounds_at(std::span<const Sample> interleaved, std::size_t channels, std::size_t first_frame,
               std::size_t frames, double rate, double hz) {
  if ((first_frame + frames) * channels > interleaved.size()) return false;
  const double semitone = std::pow(2.0, 1.0 / 12);
  const double at = tone_power(interleaved, channels, 0, first_frame, frames, rate, hz);
  return at > 20 * tone_power(interleaved, channels, 0, first_frame, frames, rate, hz * semitone) &&
         at > 20 * tone_power(interleaved, channels, 0, first_frame, frames, rate, hz / semitone);
}

}  // namespace lumirel::testing_support
