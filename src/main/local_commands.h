#pragma once
// The own-music commands: play, scan and analyse files of the listener's folder.

#include <chrono>
#include <optional>
#include <string>

#include "common/result.h"
#include "main/app_state.h"
#include "main/command_environment.h"

namespace lumirel {

// Every path here is a path as the page holds it, in the text form of path_to_text
// (common/path_text.h); the commands map it back to the file's bytes.

struct PlayLocalTrackArgs {
  std::string path;
  std::optional<double> source_hz;  // the measured concert pitch; none: no shift
  std::optional<double> target_hz;  // none: the tone of the day
};

// Takes a turn at the start gate, stops everything, starts the file and keeps its
// session; answers "null" or the start's failure text unchanged. A start that
// stop_local or another play command ended before its session was stored answers
// "null" and leaves nothing playing.
Result<std::string> play_local_track(AppState& state, CommandEnvironment& env, const PlayLocalTrackArgs& args);
// The same with the place at the start gate that the call took as it arrived.
Result<std::string> play_local_track(AppState& state, CommandEnvironment& env, const PlayLocalTrackArgs& args,
                                     StartGate::Turn turn);

// The folder's audio files as a JSON array; "Directory not found" when the path's
// metadata cannot be read.
Result<std::string> scan_local_directory(const std::string& path_text);

// The file's concert pitch as the analysis object, run on a thread of its own and
// awaited; an abnormal end of that job answers "Task: …". One open, read or seek of the
// file that lasts kLocalAnalysisReadWait (`read_wait`) fails it with
// local_analysis_not_answering_text; its thread is left in that read.
Result<std::string> analyze_local_track(const std::string& path_text);
Result<std::string> analyze_local_track(const std::string& path_text, std::chrono::milliseconds read_wait);

}  // namespace lumirel
