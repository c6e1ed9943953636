/*
 * Builds the strict_json record descriptions of the now-playing frame types and exposes readers
 * over them. Each record is a function-local static, built once on first use and then shared. The
 * deserialize_* functions read frame text through a record's read. The *_from_value and visit_*
 * functions take an already parsed JSON value and check its type before the record's read_value.
 * Records nest: WsMessage holds ConnectData and PubData, PubData holds PubDataInner, and so on
 * down to SongData.
 */
#include "metadata/now_playing_messages.h"

#include "common/strict_json.h"

namespace lumirel {
namespace {

namespace sj = strict_json;

// The order of the field calls is the order an array form must follow: ["A","T"] reads as artist
// A, title T.
const sj::Record<SongData>& song_record() {
  static const auto r = sj::Record<SongData>("SongData")
                            .field("artist", &SongData::artist, sj::text())
                            .field("title", &SongData::title, sj::text());
  return r;
}

const sj::Record<NpData>& np_record() {
  // The song field's reader is the song record itself, so a nested song is read by the same rules
  // as a frame.
  static const auto r = sj::Record<NpData>("NpData").field("song", &NpData::song, song_record());
  return r;
}

const sj::Record<StationUpdate>& station_update_record() {
  static const auto r =
      sj::Record<StationUpdate>("StationUpdate").field("now_playing", &StationUpdate::now_playing, np_record());
  return r;
}

const sj::Record<PubDataInner>& pub_data_inner_record() {
  // np is optional in the struct; the feed reads a song only when it is present.
  static const auto r =
      sj::Record<PubDataInner>("PubDataInner").field("np", &PubDataInner::np, station_update_record());
  return r;
}

const sj::Record<PubData>& pub_data_record() {
  static const auto r = sj::Record<PubData>("PubData").field("data", &PubData::data, pub_data_inner_record());
  return r;
}

const sj::Record<ConnectData>& connect_record() {
  // subs is read by any_value and kept as a raw JSON value, which find_connect_song walks instead
  // of a typed record.
  static const auto r = sj::Record<ConnectData>("ConnectData").field("subs", &ConnectData::subs, sj::any_value());
  return r;
}

const sj::Record<WsMessage>& ws_message_record() {
  // Both members are optional in WsMessage; listen_now_playing checks each before use.
  static const auto r = sj::Record<WsMessage>("WsMessage")
                            .field("connect", &WsMessage::connect, connect_record())
                            .field("pub", &WsMessage::pub, pub_data_record());
  return r;
}

// nlohmann's type name, such as "string", "null" or "number", used in the error texts below.
std::string type_name(const nlohmann::json& value) { return value.type_name(); }

template <class T>
Result<T> read_map(const sj::Record<T>& record, const std::string& name, const nlohmann::json& value) {
  // Example: a string value for PubData gives "invalid type: string, expected a map for struct
  // PubData".
  if (!value.is_object()) return fail("invalid type: " + type_name(value) + ", expected a map for struct " + name);
  return record.read_value(value);
}

template <class T>
Result<T> read_seq(const sj::Record<T>& record, const std::string& name, const nlohmann::json& value) {
  // Example: an object passed here for NpData gives "invalid type: object, expected a sequence for
  // struct NpData".
  if (!value.is_array()) return fail("invalid type: " + type_name(value) + ", expected a sequence for struct " + name);
  return record.read_value(value);
}

template <class T>
Result<T> read_either(const sj::Record<T>& record, const std::string& name, const nlohmann::json& value) {
  // Chooses by container type; null, numbers, strings and booleans get the third text, e.g.
  // "invalid type: null, expected struct NpData".
  if (value.is_object()) return read_map(record, name, value);
  if (value.is_array()) return read_seq(record, name, value);
  return fail("invalid type: " + type_name(value) + ", expected struct " + name);
}

}  // namespace

Result<WsMessage> deserialize_ws_message(std::string_view text) { return ws_message_record().read(text); }
Result<ConnectData> deserialize_connect_data(std::string_view text) { return connect_record().read(text); }
Result<PubData> deserialize_pub_data(std::string_view text) { return pub_data_record().read(text); }
Result<PubDataInner> deserialize_pub_data_inner(std::string_view text) { return pub_data_inner_record().read(text); }
Result<StationUpdate> deserialize_station_update(std::string_view text) { return station_update_record().read(text); }
Result<NpData> deserialize_np_data(std::string_view text) { return np_record().read(text); }
Result<SongData> deserialize_song_data(std::string_view text) { return song_record().read(text); }

// These reject the wrong container themselves before read_value; find_connect_song routes objects
// and arrays here and builds its own failure for other types.
Result<PubData> visit_pub_data_map(nlohmann::json v) { return read_map(pub_data_record(), "PubData", v); }
Result<PubData> visit_pub_data_seq(nlohmann::json v) { return read_seq(pub_data_record(), "PubData", v); }

// The *_from_value readers accept either container form, reading an object by field names and an
// array by field order.
Result<PubDataInner> pub_data_inner_from_value(nlohmann::json v) {
  return read_either(pub_data_inner_record(), "PubDataInner", v);
}
Result<PubDataInner> visit_pub_data_inner_map(nlohmann::json v) {
  return read_map(pub_data_inner_record(), "PubDataInner", v);
}
Result<PubDataInner> visit_pub_data_inner_seq(nlohmann::json v) {
  return read_seq(pub_data_inner_record(), "PubDataInner", v);
}

Result<StationUpdate> station_update_from_value(nlohmann::json v) {
  return read_either(station_update_record(), "StationUpdate", v);
}
Result<StationUpdate> visit_station_update_map(nlohmann::json v) {
  return read_map(station_update_record(), "StationUpdate", v);
}
Result<StationUpdate> visit_station_update_seq(nlohmann::json v) {
  return read_seq(station_update_record(), "StationUpdate", v);
}

Result<NpData> np_data_from_value(nlohmann::json v) { return read_either(np_record(), "NpData", v); }
Result<NpData> visit_np_data_map(nlohmann::json v) { return read_map(np_record(), "NpData", v); }
Result<NpData> visit_np_data_seq(nlohmann::json v) { return read_seq(np_record(), "NpData", v); }

Result<SongData> song_data_from_value(nlohmann::json v) { return read_either(song_record(), "SongData", v); }
Result<SongData> visit_song_data_map(nlohmann::json v) { return read_map(song_record(), "SongData", v); }
Result<SongData> visit_song_data_seq(nlohmann::json v) { return read_seq(song_record(), "SongData", v); }

}  // namespace lumirel
