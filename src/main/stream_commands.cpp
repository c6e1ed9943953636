#include "main/stream_commands.h"

#include "common/log.h"
#include "main/stop_rule.h"
#include "metadata/now_playing_feed.h"
#include "metadata/now_playing_task.h"
#include "stream/live_stream.h"

namespace lumirel {

namespace {

// Stores the new feed unless a stop of this stream came first. Looking under the slot's
// lock orders this against the stop, which raises its flags before it takes the slot:
// a stop not seen here finds the feed in the slot afterwards.
void keep_now_playing_task(AppState& state, const StreamStop& stop, NowPlayingTask task) {
  auto slot = state.now_playing_task->lock();
  if (stop.requested()) {
    task.abort();
    return;
  }
  // An overlapping start stored its feed meanwhile: it must not reconnect for ever.
  if (*slot) (*slot)->abort();
  *slot = std::move(task);
}

}  // namespace

Result<std::string> play_stream(AppState& state, CommandEnvironment& env) {
  // Held from the stop step until the stream plays: no other start runs in between.
  StartGate::Turn turn = state.starts->take_turn(nullptr);
  stop_all_playback(state, env);
  Result<RadioSettings> radio = radio_settings(env);
  if (!radio.ok()) return fail(std::move(radio).error());
  state.stream_stop->store(false);
  StreamStop stop(state.stream_stop, state.live_streams->begin());

  NowPlayingContext feed = now_playing_context(*radio, env.websocket, env.events);
  feed.clock = &env.clock;
  if (auto task = start_now_playing_task(std::move(feed))) {
    keep_now_playing_task(state, stop, std::move(task).value());
  } else {
    log::err("[Metadata] Error: " + task.error());
  }

  LiveStreamContext ctx;
  ctx.settings = *radio;
  ctx.devices = &env.devices;
  ctx.clock = &env.clock;
  if (auto started = start_live_stream(ctx, stop); !started) return fail(std::move(started).error());
  return std::string("null");
}

std::string get_now_playing() {
  std::optional<SongData> song = read_now_playing();
  return song ? serialize_song_data(*song) : std::string("null");
}

}  // namespace lumirel
