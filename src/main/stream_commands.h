#pragma once
// The live-stream commands: play_stream starts the stream with its now-playing feed;
// get_now_playing answers the song last reported. stop_stream is with the stop rule.

#include <string>

#include "common/result.h"
#include "main/app_state.h"
#include "main/command_environment.h"

namespace lumirel {

// Takes a turn at the start gate, runs stop_all_playback, then starts the now-playing
// feed and the live stream; answers "null" or the start's failure text. "Stream stopped
// during buffering" also when stop_stream came during the stop step or another play
// command came before the stream played; nothing of this start plays then, and its feed
// is ended with it. A feed still held from an overlapping start is aborted. Once the
// stream plays, its end is told to the page: kStreamStoppedEvent when a stop or the end
// of the stream ends it, kPlaybackFailedEvent when its device does.
Result<std::string> play_stream(AppState& state, CommandEnvironment& env);
// The same with the place at the start gate that the call took as it arrived.
Result<std::string> play_stream(AppState& state, CommandEnvironment& env, StartGate::Turn turn);

// "null" before the feed's first song, else {"artist":…,"title":…}.
std::string get_now_playing();

}  // namespace lumirel
