/*
 * Runs the now-playing feed. run_now_playing_feed calls listen_now_playing in a loop, pausing
 * between connections until the stop token fires. Each connection subscribes to the station
 * channel and parses every text frame with deserialize_ws_message. Songs from connect replies and
 * from publications go to apply_song_change. That function drops repeats against the connection's
 * LastSong, writes the shared slot under its mutex and emits the event; read_now_playing copies
 * the slot under the same mutex.
 */
#include "metadata/now_playing_feed.h"

#include <algorithm>

#include "common/log.h"

namespace lumirel {

NowPlayingSlot NOW_PLAYING;

namespace {

// In 50 ms slices a stop is noticed at most about one slice late; a 5 s pause takes 100 sleeps.
constexpr auto kPauseSlice = std::chrono::milliseconds(50);

// Waits `pause` on the context's clock in short slices, so a stop ends it promptly.
void pause_or_stop(Clock& clock, std::chrono::milliseconds pause, const std::stop_token& stop) {
  // The deadline is fixed once, and each sleep is cut to what remains, so the last slice may be
  // shorter than 50 ms.
  const auto until = clock.now() + pause;
  while (!stop.stop_requested()) {
    const auto now = clock.now();
    if (now >= until) return;
    clock.sleep_for(std::min<Clock::duration>(kPauseSlice, until - now));
  }
}

// Yields a quoted, escaped JSON string literal, ready to splice into the hand-built objects below.
std::string json_string(const std::string& text) {
  // The readers only ever produce valid UTF-8; replace rather than throw if that changes.
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

// Copies only address and CA file from the settings; clock, slot and idle timeout keep their
// defaults unless the caller overwrites them, as play_stream does with the clock.
NowPlayingContext now_playing_context(const RadioSettings& settings, std::shared_ptr<WebSocketClient> websocket,
                                      std::shared_ptr<EventSink> events) {
  NowPlayingContext ctx;
  ctx.address = settings.address;
  ctx.ca_file = settings.ca_file;
  ctx.websocket = std::move(websocket);
  ctx.events = std::move(events);
  return ctx;
}

std::string now_playing_subscription(std::string_view station_code) {
  // The code goes through json_string, so a quote or backslash in it is escaped and cannot break
  // the object.
  return "{\"subs\":{" + json_string("station:" + std::string(station_code)) + ":{\"recover\":true}}}";
}

std::string serialize_song_data(const SongData& song) {
  return "{\"artist\":" + json_string(song.artist) + ",\"title\":" + json_string(song.title) + "}";
}

std::optional<SongData> read_now_playing(NowPlayingSlot& slot) {
  std::lock_guard lock(slot.mutex);
  return slot.song;
}

void apply_song_change(const SongData& song, LastSong& last, const NowPlayingContext& ctx) {
  // Compares only with this connection's last song: a new connection starts with an empty LastSong
  // and reports its first song again. A song with empty artist and title equals that fresh
  // LastSong and is not reported.
  if (song.artist == last.artist && song.title == last.title) return;
  last.artist = song.artist;
  last.title = song.title;
  {
    // Stored before the event goes out, so get_now_playing already answers the new song by the
    // time the emit returns.
    std::lock_guard lock(ctx.slot->mutex);
    ctx.slot->song = song;
  }
  if (ctx.events) (void)ctx.events->emit(kNowPlayingEvent, serialize_song_data(song));  // a failed emit is ignored
  log::out("[Metadata] " + song.artist + " \u2014 " + song.title);
}

std::optional<SongData> find_connect_song(const nlohmann::json& subs) {
  if (!subs.is_object()) return std::nullopt;
  // nlohmann keeps object members in a std::map: ascending bytewise key order.
  for (const auto& [channel, value] : subs.items()) {
    (void)channel;
    // A channel that is not an object, or has no publications array, ends the whole search with
    // nothing, even if a later channel holds a song; an unreadable publication element is only
    // skipped.
    if (!value.is_object()) return std::nullopt;
    auto publications = value.find("publications");
    if (publications == value.end() || !publications->is_array()) return std::nullopt;
    for (const nlohmann::json& element : *publications) {
      Result<PubData> pub = element.is_object()  ? visit_pub_data_map(element)
                            : element.is_array() ? visit_pub_data_seq(element)
                                                 : Result<PubData>(fail("invalid type: expected struct PubData"));
      // The first publication carrying np wins; one without np is passed over.
      if (pub.ok() && pub->data.np) return pub->data.np->now_playing.song;
    }
  }
  return std::nullopt;
}

Result<void> listen_now_playing(const NowPlayingContext& ctx, std::stop_token stop) {
  WebSocketTarget target;
  // The scheme is always wss; the CA file, when set, travels with the target.
  target.url = "wss://" + ctx.address + std::string(kNowPlayingPath);
  target.ca_file = ctx.ca_file;
  target.idle_timeout = ctx.idle_timeout;
  auto connection = ctx.websocket->connect(target, stop);
  if (!connection) return prefixed("WebSocket connect failed: ", Result<void>(fail(connection.error())));
  WebSocketConnection& ws = **connection;

  // Subscribes with the default station code; a send failure becomes a prefixed failure, and the
  // caller retries after the pause.
  if (auto sent = ws.send_text(now_playing_subscription()); !sent) return prefixed("Subscribe failed: ", sent);
  log::out("[Metadata] Connected to " + std::string(kStationCode));

  LastSong last;
  for (;;) {
    auto received = ws.receive();
    // A receive error counts as a failure only when the stop caused it; otherwise it is logged
    // here and returned as a normal end, so the caller prints the reconnect line, not the error
    // line.
    if (!received) {
      if (stop.stop_requested()) return fail(std::string(kWebSocketCancelled));
      log::err("[Metadata] WebSocket error: " + received.error());
      return ok();
    }
    if (!received->has_value()) return ok();  // the message stream has ended
    const WebSocketMessage& message = **received;
    if (message.kind == WebSocketMessage::Kind::close) return ok();
    // Frames other than close and text are skipped.
    if (message.kind != WebSocketMessage::Kind::text) continue;

    auto parsed = deserialize_ws_message(message.payload);
    if (!parsed) continue;  // not a message of ours: dropped without a line
    // A frame may carry both connect and pub; both are applied, connect first, each checked
    // against the same LastSong.
    if (parsed->connect && parsed->connect->subs) {
      if (auto song = find_connect_song(*parsed->connect->subs)) apply_song_change(*song, last, ctx);
    }
    if (parsed->pub && parsed->pub->data.np) apply_song_change(parsed->pub->data.np->now_playing.song, last, ctx);
  }
}

void run_now_playing_feed(const NowPlayingContext& ctx, std::stop_token stop) {
  while (!stop.stop_requested()) {
    auto result = listen_now_playing(ctx, stop);
    // Checked before the result, so a failure the stop caused prints nothing.
    if (stop.stop_requested()) return;  // aborted: ends quietly, like a cancelled task
    if (result) {
      log::out("[Metadata] WebSocket closed, reconnecting...");
    } else {
      log::err("[Metadata] Error: " + result.error() + ", reconnecting in 5s...");
    }
    // Both outcomes wait kNowPlayingReconnectPause (5 s); a stop during the pause ends the loop at
    // the while check.
    pause_or_stop(*ctx.clock, kNowPlayingReconnectPause, stop);
  }
}

}  // namespace lumirel
