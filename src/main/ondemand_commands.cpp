/*
 * Starts a catalogue track in the order the start gate keeps. The gate is told how to cancel the
 * start by finishing the playback's control, so a later command can end a download wait. The
 * command then waits for its turn, stops everything else, and starts and keeps the session. If a
 * later command overtook it before the session was stored, the session is torn down instead.
 */
#include "main/ondemand_commands.h"

#include "main/keep_session.h"
#include "main/playback_failure.h"
#include "main/stop_rule.h"
#include "ondemand/ondemand_session.h"
#include "tageston/tageston.h"

namespace lumirel {

// The turn is entered when this call runs, so its place in the order is fixed before any blocking
// wait.
Result<std::string> play_ondemand_track(AppState& state, CommandEnvironment& env, const PlayOnDemandTrackArgs& args) {
  return play_ondemand_track(state, env, args, state.starts->enter_start(PlaybackSource::ondemand));
}

Result<std::string> play_ondemand_track(AppState& state, CommandEnvironment& env, const PlayOnDemandTrackArgs& args,
                                        StartGate::Turn turn) {
  // The gate knows the playback's block from the start, so a later play or a stop of
  // the catalogue can end the download wait through it.
  auto control = std::make_shared<PlaybackControl>();
  turn.on_cancel([control] { control->finish(); });
  turn.wait();
  // This is checked again after stop_all_playback, because a later command can end the start while
  // that stop runs. Nothing of this start exists yet, so it only answers the stop text.
  if (turn.cancelled()) return fail(std::string(kDownloadStopped));
  stop_all_playback(state, env);
  if (turn.cancelled()) return fail(std::string(kDownloadStopped));
  Result<RadioSettings> radio = radio_settings(env);
  if (!radio.ok()) return fail(std::move(radio).error());
  double target_hz = args.target_hz ? *args.target_hz : compute_todays_tageston(env.clock.unix_seconds()).hz;
  OnDemandPlaybackEnv playback{env.devices, env.clock, *radio};
  playback.on_output_failure = report_playback_failure(env.events, PlaybackSource::ondemand);
  playback.max_track_bytes = env.max_track_bytes;
  Result<OnDemandSession> session = start_ondemand_playback(args.url, target_hz, playback, control);
  if (!session.ok()) return fail(std::move(session).error());
  // A session handed back here was not stored because a later command ended the start. Stopping it
  // keeps anything of this start from playing.
  if (auto overtaken = keep_session(*state.ondemand_session, turn, std::move(session).value())) {
    stop_ondemand_session(std::move(*overtaken), env.clock);
    return fail(std::string(kDownloadStopped));
  }
  return std::string("null");
}

}  // namespace lumirel
