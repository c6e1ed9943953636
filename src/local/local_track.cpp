/*
 * Writes folder-scan results as JSON text, appending each piece to one caller-owned string rather
 * than building a JSON tree. Strings go through nlohmann's serializer, booleans and the brackets
 * are written by hand, and the pitch analysis is left to serialize_pitch_analysis.
 */
#include "local/local_track.h"

#include <nlohmann/json.hpp>

namespace lumirel {

void append_json_string(std::string& out, std::string_view text) {
  // The replacing handler is what keeps the writer from throwing on invalid UTF-8.
  out += nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void serialize_kammerton_field(const std::optional<PitchAnalysis>& kammerton, std::string& out) {
  if (!kammerton) {
    out += "null";
    return;
  }
  serialize_pitch_analysis(*kammerton, out);
}

void serialize_local_track(const LocalTrack& track, std::string& out) {
  out += "{\"path\":";
  append_json_string(out, track.path);
  out += ",\"filename\":";
  append_json_string(out, track.filename);
  out += ",\"extension\":";
  append_json_string(out, track.extension);
  out += ",\"is_lossless\":";
  out += track.is_lossless ? "true" : "false";
  out += ",\"is_lossy_warning\":";
  out += track.is_lossy_warning ? "true" : "false";
  out += ",\"kammerton\":";
  serialize_kammerton_field(track.kammerton, out);
  out += '}';
}

std::string local_tracks_to_json(const std::vector<LocalTrack>& tracks) {
  std::string out = "[";
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    // A comma goes before every element but the first, so an empty vector yields "[]".
    if (i) out += ',';
    serialize_local_track(tracks[i], out);
  }
  out += ']';
  return out;
}

}  // namespace lumirel
