#pragma once
// The records of the now-playing WebSocket's JSON frames and their strict readers.
// Every record reads from a JSON object (fields by name, unknown keys skipped) or a JSON
// array (fields in declaration order). The frame reader fails on a repeated field key;
// `subs` is kept whole as a JSON value (repeated keys: the later wins, keys ordered
// bytewise), and the publication reader walks that value.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace lumirel {

struct SongData {
  std::string artist;
  std::string title;
  bool operator==(const SongData&) const = default;
};

struct NpData {
  SongData song;
};

struct StationUpdate {
  NpData now_playing;
};

struct PubDataInner {
  std::optional<StationUpdate> np;
};

struct PubData {
  PubDataInner data;
};

struct ConnectData {
  std::optional<nlohmann::json> subs;  // any JSON value but null
};

struct WsMessage {
  std::optional<ConnectData> connect;
  std::optional<PubData> pub;
};

// Records and `subs` nest at most this deep; deeper frames fail instead of exhausting
// the stack. Skipped values of unknown keys do not count.
inline constexpr int kNowPlayingMaxDepth = 127;

// Frame text readers: exactly one JSON value in either form, surrounded by whitespace only.
Result<WsMessage> deserialize_ws_message(std::string_view text);
Result<ConnectData> deserialize_connect_data(std::string_view text);
Result<PubData> deserialize_pub_data(std::string_view text);
Result<PubDataInner> deserialize_pub_data_inner(std::string_view text);
Result<StationUpdate> deserialize_station_update(std::string_view text);
Result<NpData> deserialize_np_data(std::string_view text);
Result<SongData> deserialize_song_data(std::string_view text);

// JSON value readers (the publication reader and the records below it). They take the
// value over; an object goes to the *_map reader, an array to the *_seq reader.
Result<PubData> visit_pub_data_map(nlohmann::json value);
Result<PubData> visit_pub_data_seq(nlohmann::json value);
Result<PubDataInner> pub_data_inner_from_value(nlohmann::json value);
Result<PubDataInner> visit_pub_data_inner_map(nlohmann::json value);
Result<PubDataInner> visit_pub_data_inner_seq(nlohmann::json value);
Result<StationUpdate> station_update_from_value(nlohmann::json value);
Result<StationUpdate> visit_station_update_map(nlohmann::json value);
Result<StationUpdate> visit_station_update_seq(nlohmann::json value);
Result<NpData> np_data_from_value(nlohmann::json value);
Result<NpData> visit_np_data_map(nlohmann::json value);
Result<NpData> visit_np_data_seq(nlohmann::json value);
Result<SongData> song_data_from_value(nlohmann::json value);
Result<SongData> visit_song_data_map(nlohmann::json value);
Result<SongData> visit_song_data_seq(nlohmann::json value);

}  // namespace lumirel
