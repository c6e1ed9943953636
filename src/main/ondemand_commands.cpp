#include "main/ondemand_commands.h"

#include "main/stop_rule.h"
#include "ondemand/ondemand_session.h"
#include "tageston/tageston.h"

namespace lumirel {

Result<std::string> play_ondemand_track(AppState& state, CommandEnvironment& env, const PlayOnDemandTrackArgs& args) {
  // The gate knows the playback's block from the start, so a later stop or start can
  // end the download wait through it.
  auto control = std::make_shared<PlaybackControl>();
  StartGate::Turn turn = state.starts->take_turn(control);
  stop_all_playback(state, env);
  Result<RadioSettings> radio = radio_settings(env);
  if (!radio.ok()) return fail(std::move(radio).error());
  double target_hz = args.target_hz ? *args.target_hz : compute_todays_tageston(env.clock.unix_seconds()).hz;
  Result<OnDemandSession> session =
      start_ondemand_playback(args.url, target_hz, OnDemandPlaybackEnv{env.devices, env.clock, *radio}, control);
  if (!session.ok()) return fail(std::move(session).error());
  auto slot = state.ondemand_session->lock();
  *slot = std::nullopt;  // a session stored meanwhile is dropped, not stopped
  *slot = std::move(session).value();
  return std::string("null");
}

}  // namespace lumirel
