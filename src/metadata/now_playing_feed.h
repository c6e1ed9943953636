#pragma once
// The now-playing feed: one WebSocket connection at a time to the station's channel,
// the song on air kept in NOW_PLAYING and sent to the page as "now-playing" whenever it
// changes; after every close or failure it connects again 5 seconds later, until its
// stop token is triggered.

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "metadata/now_playing_messages.h"
#include "platform/threads/clock.h"
#include "platform/events/event_sink.h"
#include "platform/net/radio_settings.h"
#include "platform/net/websocket_client.h"

namespace lumirel {

inline constexpr std::string_view kNowPlayingPath = "/api/live/nowplaying/websocket";
inline constexpr std::string_view kStationCode = "orvanta_lumirel";
inline constexpr std::string_view kNowPlayingEvent = "now-playing";
inline constexpr auto kNowPlayingReconnectPause = std::chrono::seconds(5);
// The feed's connection is given up after this long without any data from the server;
// after half of it the client pings, so a quiet but healthy connection stays (its pong
// is data). A route that died without a close kept a stale title for ever.
inline constexpr auto kNowPlayingIdleTimeout = std::chrono::milliseconds(60000);

// The last song the feed reported, shared with get_now_playing. Never emptied again.
struct NowPlayingSlot {
  std::mutex mutex;
  std::optional<SongData> song;
};
extern NowPlayingSlot NOW_PLAYING;

// What the feed borrows from the application: where the server is, how to reach it,
// where its events go, its clock and the slot it writes (NOW_PLAYING unless a test
// brings its own).
struct NowPlayingContext {
  std::string address;                 // host or host:port of the radio server
  std::optional<std::string> ca_file;  // trust this authority instead of the system store
  std::shared_ptr<WebSocketClient> websocket;
  std::shared_ptr<EventSink> events;
  Clock* clock = &system_clock();
  NowPlayingSlot* slot = &NOW_PLAYING;
  std::chrono::milliseconds idle_timeout = kNowPlayingIdleTimeout;
};

// The context for the real server of `settings` (the stream password stays out of it).
NowPlayingContext now_playing_context(const RadioSettings& settings, std::shared_ptr<WebSocketClient> websocket,
                                      std::shared_ptr<EventSink> events);

// `{"subs":{"station:<code>":{"recover":true}}}`, compact.
std::string now_playing_subscription(std::string_view station_code = kStationCode);

// The artist and title last reported on one connection.
struct LastSong {
  std::string artist;
  std::string title;
};

// Reports `song` unless it equals `last`: stores it, emits the event, prints the line.
void apply_song_change(const SongData& song, LastSong& last, const NowPlayingContext& ctx);

// The first readable song of a connect reply's `subs`, channels in bytewise key order.
std::optional<SongData> find_connect_song(const nlohmann::json& subs);

// One connection: success once it has ended (close, end of stream, receive error), a
// failure when it could not be opened or subscribed, or when `stop` cut it short.
Result<void> listen_now_playing(const NowPlayingContext& ctx, std::stop_token stop);

// Connections one after the other, 5 s apart, until `stop` is triggered.
void run_now_playing_feed(const NowPlayingContext& ctx, std::stop_token stop);

// A copy of the last reported song.
std::optional<SongData> read_now_playing(NowPlayingSlot& slot = NOW_PLAYING);

// `{"artist":"…","title":"…"}`, compact.
std::string serialize_song_data(const SongData& song);

}  // namespace lumirel
