#pragma once
// Lists the audio files of one folder (not of its sub-folders) as LocalTrack records.

#include <string>
#include <vector>

#include "local/local_track.h"

namespace lumirel {

inline constexpr std::string_view kLocalTag = "[Local]";

// The folder's regular files (links followed) with a listed extension, sorted by
// `filename` byte by byte, equal names in listing order. Never fails: a folder that
// cannot be listed gives an empty list, an unreadable entry is left out. Prints
// "[Local] Found {n} audio files in {dir}".
std::vector<LocalTrack> scan_audio_files(const std::string& dir);

}  // namespace lumirel
