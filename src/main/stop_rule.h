#pragma once
// One source sounds at a time: every start first runs stop_all_playback. The slot stops
// hold their slot from taking the session out until it has fully stopped, so a
// position or seek command that comes meanwhile waits and then finds the slot empty.

#include <string>
#include <string_view>

#include "main/app_state.h"
#include "main/command_environment.h"

namespace lumirel {

// Gives the threads of a live stream time to see `stream_stop` before a following
// play_stream clears it again.
inline constexpr auto kStreamStopPause = std::chrono::milliseconds(300);

// The live stream is not joined, but the next start probes the device right after the
// stop rule: on a busy machine the stream's release watcher may not have let go of the
// device within the pause, and the probe would then find it taken and fall back to
// shared mode. So the stop rule waits a little longer, in real time, for the stream's
// threads; a stream that hangs past this bound is left to end by itself.
inline constexpr auto kStreamReleaseWait = std::chrono::milliseconds(2000);
inline constexpr std::string_view kStreamThreadsLeft =
    "[Stream] Threads did not end within 2 s — left to end by themselves";

// Sets stream_stop, pauses 300 ms (blocking the calling thread), waits up to
// kStreamReleaseWait for the live stream's threads, then stops the now-playing task, the
// catalogue, the local playback and the tuning tone, in that order.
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
// The same with the place at the start gate that the call took as it arrived.
std::string stop_stream(AppState& state, CommandEnvironment& env, StartGate::Turn turn);
std::string stop_ondemand(AppState& state, CommandEnvironment& env, StartGate::Turn turn);
std::string stop_local(AppState& state, CommandEnvironment& env, StartGate::Turn turn);
std::string stop_stimmton(AppState& state, StartGate::Turn turn);

// The page's web process has ended (a crash; the window reloads the page or gives up):
// nothing the dead page started may sound on unseen. `turn` is a stop of every source
// (StartGate::enter_stop_all), entered on the UI thread as the crash is noticed: it
// ends every start under way, and every call of the reloaded page comes after it. Then
// runs stop_all_playback and prints kLostPageStopped. Blocks like the stop rule.
inline constexpr std::string_view kLostPageStopped = "[Shell] Playback of the ended page stopped";
void stop_playback_of_lost_page(AppState& state, CommandEnvironment& env, StartGate::Turn turn);

}  // namespace lumirel
