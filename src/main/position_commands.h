#pragma once
// Following and moving a running catalogue or local playback through its
// PlaybackControl. The position answer is exactly {"position_ms":…,"duration_ms":…,
// "playing":…} in this order, or null when the slot is empty.

#include <cstdint>
#include <string>

#include "playback/playback_control.h"
#include "main/app_state.h"

namespace lumirel {

std::string playback_position_json(const PlaybackControl& control);

std::string get_local_position(AppState& state);
std::string get_ondemand_position(AppState& state);
// Stores `position_ms` unchanged (0 included: 0 means no request) with a plain store.
std::string seek_local(AppState& state, std::uint64_t position_ms);
std::string seek_ondemand(AppState& state, std::uint64_t position_ms);

}  // namespace lumirel
