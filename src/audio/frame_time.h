#pragma once
// Frames and milliseconds at a sample rate, computed wide. A container may state any
// length and the page may ask for any position (an unsigned 64-bit number), so the
// products below must never wrap: they are taken in 128 bits and saturate.

#include <cstdint>
#include <limits>

namespace lumirel {

// The furthest position a seek may ask for when the length is not known: about 31
// years, beyond any recording, yet far enough below the limits that the position in
// nanoseconds of the clock and in frames at 768 kHz stay well inside 63 bits.
inline constexpr std::uint64_t kMaxSeekMs = 1'000'000'000'000;

// frames × 1000 / rate, rounded down; the largest value for a rate of 0 or a result
// beyond 64 bits.
constexpr std::uint64_t frames_to_ms(std::uint64_t frames, std::uint32_t rate) noexcept {
  if (rate == 0) return std::numeric_limits<std::uint64_t>::max();
  const unsigned __int128 ms = static_cast<unsigned __int128>(frames) * 1000u / rate;
  return ms > std::numeric_limits<std::uint64_t>::max() ? std::numeric_limits<std::uint64_t>::max()
                                                          : static_cast<std::uint64_t>(ms);
}

// ms × rate / 1000, rounded down; the largest value when it does not fit.
constexpr std::uint64_t ms_to_frames(std::uint64_t ms, std::uint32_t rate) noexcept {
  const unsigned __int128 frames = static_cast<unsigned __int128>(ms) * rate / 1000u;
  return frames > std::numeric_limits<std::uint64_t>::max() ? std::numeric_limits<std::uint64_t>::max()
                                                              : static_cast<std::uint64_t>(frames);
}

// a + b, the largest value instead of a wrap.
constexpr std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

}  // namespace lumirel
