#pragma once
// One audio file of the listener's folder, as the page lists it.

#include <optional>
#include <string>

#include "pitch/analyzer.h"

namespace lumirel {

struct LocalTrack {
  std::string path;       // folder and file name, as text by path_to_text (common/path_text.h)
  std::string filename;   // the name before its last dot, invalid UTF-8 replaced by U+FFFD
  std::string extension;  // lowercased
  bool is_lossless = false;       // flac, wav, aif, aiff
  bool is_lossy_warning = false;  // mp3, ogg, opus
  std::optional<PitchAnalysis> kammerton;  // empty when the folder is scanned
};

// Appends {"path":…,"filename":…,"extension":…,"is_lossless":…,"is_lossy_warning":…,
// "kammerton":…} in this order. Never throws: any text that is not valid UTF-8 is
// written with U+FFFD in its place.
void serialize_local_track(const LocalTrack& track, std::string& out);

// null when empty, else the analysis object.
void serialize_kammerton_field(const std::optional<PitchAnalysis>& kammerton, std::string& out);

// The scan command's answer: a JSON array of track objects.
std::string local_tracks_to_json(const std::vector<LocalTrack>& tracks);

// Appends `text` as a JSON string literal, invalid UTF-8 replaced by U+FFFD.
void append_json_string(std::string& out, std::string_view text);

}  // namespace lumirel
