#include "main/stimmton_commands.h"

#include "main/keep_session.h"
#include "main/stop_rule.h"
#include "stimmton/stimmton_session.h"

namespace lumirel {

Result<std::string> start_stimmton(AppState& state, CommandEnvironment& env, double hz) {
  return start_stimmton(state, env, hz, state.starts->enter_start(PlaybackSource::stimmton));
}

Result<std::string> start_stimmton(AppState& state, CommandEnvironment& env, double hz, StartGate::Turn turn) {
  // The gate reaches the tone's stop flag at once, so a later command also ends a wait
  // for a device that does not answer.
  auto stop_flag = std::make_shared<std::atomic<bool>>(false);
  turn.on_cancel([stop_flag] { stop_flag->store(true); });
  turn.wait();
  if (turn.cancelled()) return std::string("null");
  stop_all_playback(state, env);
  if (turn.cancelled()) return std::string("null");
  Result<StimmtonSession> session = start_stimmton_session(hz, env.devices, env.clock, stop_flag);
  if (!session.ok()) {
    if (turn.cancelled()) return std::string("null");
    return fail(std::move(session).error());
  }
  if (auto overtaken = keep_session(*state.stimmton_session, turn, std::move(session).value()))
    stop_stimmton_session(std::move(*overtaken));
  return std::string("null");
}

}  // namespace lumirel
