/*
 * Walks one directory with a non-throwing iterator and turns each accepted entry into a LocalTrack
 * through track_for_entry. It then sorts the list stably by stem and logs the count.
 * track_for_entry rejects an entry that is not a regular file once links are followed, whose
 * extension is not UTF-8, or whose lowercased extension is in none of the three groups.
 */
#include "local/folder_scan.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "common/log.h"
#include "common/path_text.h"
#include "common/utf8_text.h"
#include "local/file_extension.h"

namespace lumirel {

namespace fs = std::filesystem;

namespace {

std::optional<LocalTrack> track_for_entry(const std::string& dir, const fs::directory_entry& entry) {
  std::error_code ec;
  // status() follows symbolic links; a dangling link or unreadable entry fails here.
  fs::file_status status = entry.status(ec);
  if (ec || !fs::is_regular_file(status)) return std::nullopt;

  const std::string name = entry.path().filename().native();
  std::optional<std::string_view> raw_ext = file_name_extension(name);
  // Bytes that are not UTF-8 cannot equal any of the ASCII names listed, so such an extension is
  // refused before lowering.
  if (!raw_ext || !is_valid_utf8(*raw_ext)) return std::nullopt;
  std::string ext = ascii_lowercase(*raw_ext);

  bool lossless = is_lossless_extension(ext);
  bool lossy = is_lossy_extension(ext);
  if (!lossless && !lossy && !is_native_extension(ext)) return std::nullopt;

  LocalTrack track;
  std::string joined = dir;
  // The separator is added only when missing, so "/music" and "/music/" both give "/music/a.flac";
  // an empty dir gives "/a.flac".
  if (joined.empty() || joined.back() != '/') joined += '/';
  joined += name;
  track.path = path_to_text(joined);
  track.filename = utf8_lossy(file_name_stem(name));
  track.extension = std::move(ext);
  track.is_lossless = lossless;
  track.is_lossy_warning = lossy;
  return track;
}

}  // namespace

std::vector<LocalTrack> scan_audio_files(const std::string& dir) {
  std::vector<LocalTrack> tracks;
  // A path cut at an embedded NUL would name another folder.
  if (!has_embedded_nul(dir)) {
    std::error_code ec;
    fs::directory_iterator it(fs::path(dir), ec);
    // An error from opening or advancing ends the loop and keeps the tracks found so far.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      if (auto track = track_for_entry(dir, *it)) tracks.push_back(std::move(*track));
    }
  }
  std::stable_sort(tracks.begin(), tracks.end(),
                   [](const LocalTrack& a, const LocalTrack& b) { return a.filename < b.filename; });
  log::out(std::string(kLocalTag) + " Found " + std::to_string(tracks.size()) + " audio files in " +
           utf8_lossy(dir));
  return tracks;
}

}  // namespace lumirel
