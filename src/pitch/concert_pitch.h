#pragma once
// The concert pitches (A4) the player works with: the pitch a play is retuned to, the
// measured pitch of a file it is retuned from, and the tuning tone. One octave either
// side of 440 Hz holds every historical and present-day tuning with room to spare, and
// keeps any two such pitches within the shift the pitch shifter serves.

#include <string_view>

#include "pitch/pitch_shifter.h"

namespace lumirel {

inline constexpr double kLowestConcertPitchHz = 220.0;
inline constexpr double kHighestConcertPitchHz = 880.0;

// The failure text of a play whose target pitch is outside the range.
inline constexpr std::string_view kInvalidTargetPitch = "Invalid target pitch";

// 2^(kMaxShiftCents / 1200): retuning from any pitch of the range to any other is served.
static_assert(kHighestConcertPitchHz / kLowestConcertPitchHz <= 4.0 && PitchShifter::kMaxShiftCents >= 2400.0);

// False for NaN and the infinities as well.
constexpr bool is_concert_pitch(double hz) noexcept {
  return hz >= kLowestConcertPitchHz && hz <= kHighestConcertPitchHz;
}

}  // namespace lumirel
