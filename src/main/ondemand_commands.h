#pragma once
// The catalogue's play command.

#include <optional>
#include <string>

#include "common/result.h"
#include "main/app_state.h"
#include "main/command_environment.h"

namespace lumirel {

struct PlayOnDemandTrackArgs {
  std::string url;                  // the track's download_url
  std::optional<double> target_hz;  // none: the tone of the day
};

// Takes a turn at the start gate (ending a start still waiting for its source),
// stops everything, starts the track and keeps its session; answers "null" or the
// start's failure text unchanged. "Download stopped" when stop_ondemand or another play
// command came before the session was stored; nothing of this start plays then.
Result<std::string> play_ondemand_track(AppState& state, CommandEnvironment& env, const PlayOnDemandTrackArgs& args);
// The same with the place at the start gate that the call took as it arrived.
Result<std::string> play_ondemand_track(AppState& state, CommandEnvironment& env, const PlayOnDemandTrackArgs& args,
                                        StartGate::Turn turn);

}  // namespace lumirel
