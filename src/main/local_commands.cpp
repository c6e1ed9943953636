#include "main/local_commands.h"

#include <sys/stat.h>

#include "common/path_text.h"
#include "local/folder_scan.h"
#include "local/local_analysis.h"
#include "local/local_track.h"
#include "main/keep_session.h"
#include "main/playback_failure.h"
#include "main/stop_rule.h"
#include "pitch/analyzer.h"
#include "tageston/tageston.h"

namespace lumirel {

Result<std::string> play_local_track(AppState& state, CommandEnvironment& env, const PlayLocalTrackArgs& args) {
  return play_local_track(state, env, args, state.starts->enter_start(PlaybackSource::local));
}

Result<std::string> play_local_track(AppState& state, CommandEnvironment& env, const PlayLocalTrackArgs& args,
                                     StartGate::Turn turn) {
  // Held from the stop step to the store: no other start runs in between. A start
  // ended by a later command was overtaken: it answers null and leaves nothing playing.
  // The gate reaches the playback's block at once, so that command also ends a wait for
  // a device or a file that does not answer: the file is opened and read on a thread of
  // the playback's own, never on this one, and a read that does not return stays there.
  auto control = std::make_shared<PlaybackControl>();
  turn.on_cancel([control] { control->finish(); });
  turn.wait();
  if (turn.cancelled()) return std::string("null");
  stop_all_playback(state, env);
  if (turn.cancelled()) return std::string("null");
  double target_hz = args.target_hz ? *args.target_hz : compute_todays_tageston(env.clock.unix_seconds()).hz;
  LocalPlaybackEnv playback{env.devices, env.clock};
  playback.on_output_failure = report_playback_failure(env.events, PlaybackSource::local);
  Result<LocalSession> session =
      start_local_playback(path_from_text(args.path), args.source_hz, target_hz, playback, control);
  if (!session.ok()) {
    if (turn.cancelled()) return std::string("null");
    return fail(std::move(session).error());
  }
  if (auto overtaken = keep_session(*state.local_session, turn, std::move(session).value()))
    stop_local_session(std::move(*overtaken), env.clock);
  return std::string("null");
}

Result<std::string> scan_local_directory(const std::string& path_text) {
  const std::string path = path_from_text(path_text);
  struct stat info {};
  // A path from outside with an embedded NUL would name another file: refuse it.
  if (path.find('\0') != std::string::npos || ::stat(path.c_str(), &info) != 0)
    return fail("Directory not found");
  return local_tracks_to_json(scan_audio_files(path));
}

Result<std::string> analyze_local_track(const std::string& path_text) {
  return analyze_local_track(path_text, kLocalAnalysisReadWait);
}

Result<std::string> analyze_local_track(const std::string& path_text, std::chrono::milliseconds read_wait) {
  // On a thread of its own; a read of a file that does not answer stays there.
  Result<PitchAnalysis> analysis = analyze_local_file_within(path_from_text(path_text), read_wait);
  if (!analysis.ok()) return fail(std::move(analysis).error());
  return pitch_analysis_to_json(std::move(analysis).value());
}

}  // namespace lumirel
