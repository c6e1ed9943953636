#pragma once
// The tuning-tone start. stop_stimmton is with the stop rule.

#include <string>

#include "common/result.h"
#include "main/app_state.h"
#include "main/command_environment.h"

namespace lumirel {

// Takes a turn at the start gate and holds it until the tone's session is stored, so
// that no stop or start finds the slot empty while a tone already sounds; runs
// stop_all_playback, starts the tone at `hz` (used as given) and keeps its session.
// Answers "null", or the output's or the tone thread's failure text. A start that
// stop_stimmton or a play command ended before its session was stored answers "null"
// and leaves no tone sounding.
Result<std::string> start_stimmton(AppState& state, CommandEnvironment& env, double hz);
// The same with the place at the start gate that the call took as it arrived.
Result<std::string> start_stimmton(AppState& state, CommandEnvironment& env, double hz, StartGate::Turn turn);

}  // namespace lumirel
