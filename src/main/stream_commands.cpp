#include "main/stream_commands.h"

#include <functional>
#include <mutex>

#include "common/log.h"
#include "main/playback_failure.h"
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

// The stream's own stop as the start gate reaches it: a later command may end the start
// before the stream's control exists, so the request is kept and passed on.
class PendingStreamStop {
 public:
  void raise() {
    std::lock_guard lock(mutex_);
    raised_ = true;
    if (control_) control_->raise_stop();
  }
  void attach(std::shared_ptr<LiveStreamControl> control) {
    std::lock_guard lock(mutex_);
    control_ = std::move(control);
    if (raised_) control_->raise_stop();
  }

 private:
  std::mutex mutex_;
  bool raised_ = false;
  std::shared_ptr<LiveStreamControl> control_;
};

Failure stopped_during_buffering() { return fail(std::string(kStreamStoppedDuringBuffering)); }

// A feed the start may wait for to end once it has been aborted.
constexpr std::chrono::milliseconds kNowPlayingEndWait{10'000};

// A start that fails (the station unreachable or refusing, the device not opening)
// plays nothing: its feed must not go on reconnecting and reporting songs as if the
// stream played. Within the start's turn the slot holds this start's feed, if any.
void end_now_playing_task(AppState& state) {
  std::optional<NowPlayingTask> task = state.now_playing_task->take();
  if (!task) return;
  task->abort();
  log::out("[Metadata] Stopped");
  (void)task->wait_for(kNowPlayingEndWait);
}

// A stream that its device ended goes quiet: its feed must not go on reporting songs for
// it. Unless a later play_stream has begun a stream of its own (whose feed the slot may
// hold by now); such a start has stopped this one's feed in its stop step.
void end_feed_of_lost_stream(AppState& state, const std::shared_ptr<LiveStreamControl>& lost) {
  auto slot = state.now_playing_task->lock();
  if (state.live_streams->current() != lost || !*slot) return;
  (*slot)->abort();
  *slot = std::nullopt;
  log::out("[Metadata] Stopped");
}

// The feed is ended on a thread of its own: the stream's threads may not wait for the slot.
void end_feed_later(AppState& state, CommandEnvironment& env, const std::shared_ptr<LiveStreamControl>& ended) {
  auto ender = env.spawn_task("StreamEnded", [&state, ended] { end_feed_of_lost_stream(state, ended); });
  if (!ender) log::err("[Metadata] Feed of the ended stream left running: " + ender.error());
}

// The handler of a stream's output: the page hears of the failure at once, and of no
// other end of this stream afterwards.
OutputFailureHandler on_lost_stream_device(AppState& state, CommandEnvironment& env,
                                           std::shared_ptr<LiveStreamControl> lost) {
  return [&state, &env, lost = std::move(lost), report = report_playback_failure(env.events, PlaybackSource::stream)](
             const std::string& text) {
    lost->take_playing();
    if (report) report(text);
    end_feed_later(state, env, lost);
  };
}

// A stream that the station ended has played out: the page shows it stopped, and its
// feed ends with it.
std::function<void()> on_stream_ended(AppState& state, CommandEnvironment& env,
                                      std::shared_ptr<LiveStreamControl> ended) {
  return [&state, &env, ended = std::move(ended)] {
    report_stream_stopped(env.events, ended.get());
    end_feed_later(state, env, ended);
  };
}

}  // namespace

Result<std::string> play_stream(AppState& state, CommandEnvironment& env) {
  return play_stream(state, env, state.starts->enter_start(PlaybackSource::stream));
}

Result<std::string> play_stream(AppState& state, CommandEnvironment& env, StartGate::Turn turn) {
  // Held from the stop step until the stream plays: no other start runs in between. A
  // later play command or stop_stream ends this start through its own stop flag, at
  // once, whether it waits for the head or for its first bytes.
  auto pending_stop = std::make_shared<PendingStreamStop>();
  turn.on_cancel([pending_stop] { pending_stop->raise(); });
  turn.wait();
  // Counted once every earlier command has left: a stop_stream that came before this
  // call has counted by then, and one that comes later ends the turn as it arrives.
  const std::uint64_t stops_before = state.stream_stops->load();
  if (turn.cancelled()) return stopped_during_buffering();
  stop_all_playback(state, env);
  Result<RadioSettings> radio = radio_settings(env);
  if (!radio.ok()) return fail(std::move(radio).error());
  state.stream_stop->store(false);
  // A stop_stream that came during the stop step stored true before the line above:
  // playing now would undo it. One that comes after this look stores true after it.
  if (state.stream_stops->load() != stops_before || turn.cancelled()) {
    state.stream_stop->store(true);
    return stopped_during_buffering();
  }
  StreamStop stop(state.stream_stop, state.live_streams->begin());
  pending_stop->attach(stop.control_ptr());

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
  ctx.on_output_failure = on_lost_stream_device(state, env, stop.control_ptr());
  ctx.on_ended = on_stream_ended(state, env, stop.control_ptr());
  if (auto started = start_live_stream(ctx, stop); !started) {
    end_now_playing_task(state);
    return fail(std::move(started).error());
  }
  // Ended between its first bytes and here: its threads have seen the raised flag.
  if (turn.cancelled()) return stopped_during_buffering();
  // From here whoever ends the stream tells the page: a stop, or its end.
  stop.control().mark_playing();
  return std::string("null");
}

std::string get_now_playing() {
  std::optional<SongData> song = read_now_playing();
  return song ? serialize_song_data(*song) : std::string("null");
}

}  // namespace lumirel
