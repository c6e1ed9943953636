#include "main/stop_rule.h"

#include "common/log.h"
#include "main/playback_failure.h"

namespace lumirel {

void stop_all_playback(AppState& state, CommandEnvironment& env) {
  state.stream_stop->store(true);
  stop_live_streams(*state.live_streams);
  // Told before the start that runs this answers: the page takes the event for the
  // stream this start replaces.
  report_stream_stopped(env.events, state.live_streams->current().get());
  env.clock.sleep_for(kStreamStopPause);  // no slot is held during the pause
  if (auto stream = state.live_streams->current(); stream && !stream->wait_threads_ended(kStreamReleaseWait))
    log::err(kStreamThreadsLeft);
  stop_now_playing_task(state);
  stop_current_ondemand(state, env);
  stop_current_local(state, env);
  stop_current_stimmton(state);
}

void stop_now_playing_task(AppState& state) {
  auto slot = state.now_playing_task->lock();
  if (std::optional<NowPlayingTask> task = std::exchange(*slot, std::nullopt)) {
    task->abort();
    log::out("[Metadata] Stopped");
  }  // the handle is let go without waiting for the feed's thread
}

void stop_current_ondemand(AppState& state, CommandEnvironment& env) {
  auto slot = state.ondemand_session->lock();
  if (std::optional<OnDemandSession> session = std::exchange(*slot, std::nullopt))
    stop_ondemand_session(std::move(*session), env.clock);
}

void stop_current_local(AppState& state, CommandEnvironment& env) {
  auto slot = state.local_session->lock();
  if (std::optional<LocalSession> session = std::exchange(*slot, std::nullopt))
    stop_local_session(std::move(*session), env.clock);
}

void stop_current_stimmton(AppState& state) {
  auto slot = state.stimmton_session->lock();
  if (std::optional<StimmtonSession> session = std::exchange(*slot, std::nullopt))
    stop_stimmton_session(std::move(*session));
}

std::string stop_stream(AppState& state, CommandEnvironment& env) {
  return stop_stream(state, env, state.starts->enter_stop(PlaybackSource::stream));
}

std::string stop_stream(AppState& state, CommandEnvironment& env, StartGate::Turn turn) {
  // Counted and raised before the wait for the turn, so a play_stream in its stop step
  // sees the stop and a stream that plays stops at once.
  state.stream_stops->fetch_add(1);
  state.stream_stop->store(true);
  stop_live_streams(*state.live_streams);
  turn.wait();
  // After the wait: a start that answered meanwhile has marked its stream as playing.
  report_stream_stopped(env.events, state.live_streams->current().get());
  env.clock.sleep_for(kStreamStopPause);
  stop_now_playing_task(state);
  return "null";
}

std::string stop_ondemand(AppState& state, CommandEnvironment& env) {
  return stop_ondemand(state, env, state.starts->enter_stop(PlaybackSource::ondemand));
}

std::string stop_ondemand(AppState& state, CommandEnvironment& env, StartGate::Turn turn) {
  turn.wait();
  stop_current_ondemand(state, env);
  return "null";
}

std::string stop_local(AppState& state, CommandEnvironment& env) {
  return stop_local(state, env, state.starts->enter_stop(PlaybackSource::local));
}

std::string stop_local(AppState& state, CommandEnvironment& env, StartGate::Turn turn) {
  turn.wait();
  stop_current_local(state, env);
  return "null";
}

void stop_playback_of_lost_page(AppState& state, CommandEnvironment& env, StartGate::Turn turn) {
  // As stop_stream does: a play_stream in its stop step sees the stop and plays nothing.
  state.stream_stops->fetch_add(1);
  state.stream_stop->store(true);
  stop_live_streams(*state.live_streams);
  turn.wait();
  stop_all_playback(state, env);
  log::out(kLostPageStopped);
}

std::string stop_stimmton(AppState& state) {
  return stop_stimmton(state, state.starts->enter_stop(PlaybackSource::stimmton));
}

std::string stop_stimmton(AppState& state, StartGate::Turn turn) {
  turn.wait();
  stop_current_stimmton(state);
  return "null";
}

}  // namespace lumirel
