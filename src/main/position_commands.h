#pragma once
// Following and moving a running catalogue or local playback through its
// PlaybackControl. The position answer is exactly {"position_ms":…,"duration_ms":…,
// "playing":…} in this order, or null when the slot is empty.

#include <cstdint>
#include <string>

#include "playback/playback_control.h"
#include "main/app_state.h"

namespace lumirel {

// What a seek to the very start is stored as: the smallest request that is one.
inline constexpr std::uint64_t kSeekToStartMs = 1;

std::string playback_position_json(const PlaybackControl& control);

std::string get_local_position(AppState& state);
std::string get_ondemand_position(AppState& state);
// Stores the request with a plain store. The page's seek line sends 0 for its left edge,
// but 0 in `seek_ms` means "no request": a seek to 0 is stored as one to 1 ms, which
// the decode thread carries out as a seek to the start.
std::string seek_local(AppState& state, std::uint64_t position_ms);
std::string seek_ondemand(AppState& state, std::uint64_t position_ms);

}  // namespace lumirel
