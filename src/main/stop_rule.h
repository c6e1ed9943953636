#pragma once
// One source sounds at a time: every start first runs stop_all_playback. The slot stops
// hold their slot from taking the session out until it has fully stopped, so a
// position or seek command that comes meanwhile waits and then finds the slot empty.

#include <string>

#include "main/app_state.h"
#include "main/command_environment.h"

namespace lumirel {

// Gives the threads of a live stream time to see `stream_stop` before a following
// play_stream clears it again.
inline constexpr auto kStreamStopPause = std::chrono::milliseconds(300);

// Sets stream_stop, pauses 300 ms (blocking the calling thread), then stops the
// now-playing task, the catalogue, the local playback and the tuning tone, in that order.
void stop_all_playback(AppState& state, CommandEnvironment& env);

void stop_now_playing_task(AppState& state);
void stop_current_ondemand(AppState& state, CommandEnvironment& env);
void stop_current_local(AppState& state, CommandEnvironment& env);
void stop_current_stimmton(AppState& state);

// The stop commands; each answers the JSON text "null". Each takes a stop turn at the
// start gate for its own source: it ends a start of that source still under way and
// waits for it, but neither ends nor waits for a start of another source.
std::string stop_stream(AppState& state, CommandEnvironment& env);
std::string stop_ondemand(AppState& state, CommandEnvironment& env);
std::string stop_local(AppState& state, CommandEnvironment& env);
std::string stop_stimmton(AppState& state);

}  // namespace lumirel
