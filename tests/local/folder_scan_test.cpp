/*
 * Tests scan_audio_files and the LocalTrack JSON writers. The scan lists the audio files directly
 * inside one folder and sorts them byte-wise by name. Ties keep the file system's order. The
 * extension is lowercased and each file is marked lossless or lossy. One count line is logged, and
 * the result is empty for any path that cannot be listed. Listed trims each track down to the
 * fields being compared, and the JSON tests check key order, escaping and that names which are not
 * UTF-8 still give valid JSON.
 */
#include "local/folder_scan.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/log.h"
#include "common/path_text.h"
#include "support/temp_dir.h"

namespace lumirel {
namespace {

using testing_support::TempDir;
namespace fs = std::filesystem;

// One byte is written so the file exists as a regular file.
void touch(const fs::path& p) { std::ofstream(p) << "x"; }

struct Listed {
  std::string filename;
  std::string extension;
  bool lossless;
  bool lossy;
  // Defaulted equality lets std::is_permutation compare whole records.
  bool operator==(const Listed&) const = default;
};

std::vector<Listed> listed(const std::vector<LocalTrack>& tracks) {
  std::vector<Listed> out;
  for (const LocalTrack& t : tracks) out.push_back({t.filename, t.extension, t.is_lossless, t.is_lossy_warning});
  return out;
}

TEST(FolderScan, ListsAudioFilesOnlySortedByteWise) {
  TempDir dir;
  for (const char* name : {"b.mp3", "A.wav", "a.flac", "notes.txt", "cover.jpg", "README", "Song.FLAC",
                           "track.m4a", "track.aac", "a.aifc", "a.wma", "a.mp4", ".flac", "x.", "c.AIFF",
                           "c.aif", "d.Opus", "e.ogg"}) {
    touch(dir.file(name));
  }
  fs::create_directory(dir.file("x.flac"));  // a sub-folder, whatever its name
  fs::create_directory(dir.file("sub"));
  touch(dir.file("sub") / "deep.flac");
  fs::create_symlink(dir.file("a.flac"), dir.file("link.wav"));
  fs::create_symlink(dir.file("missing.flac"), dir.file("dangling.flac"));

  log::ScopedCapture capture;
  std::vector<LocalTrack> tracks = scan_audio_files(dir.path().string());

  const std::vector<Listed> expected = {
      {"A", "wav", true, false},   {"Song", "flac", true, false}, {"a", "flac", true, false},
      {"b", "mp3", false, true},   {"c", "aiff", true, false},    {"c", "aif", true, false},
      {"d", "opus", false, true},  {"e", "ogg", false, true},     {"link", "wav", true, false},
      {"track", "m4a", false, false}, {"track", "aac", false, false},
  };
  // Equal names ("c", "track") keep listing order, which the file system decides: compare
  // them as a set, everything else in order.
  auto got = listed(tracks);
  // Names are checked in order; whole records are compared as a set because equal names may come
  // back in either order.
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].filename, expected[i].filename);
  }
  EXPECT_TRUE(std::is_permutation(got.begin(), got.end(), expected.begin(), expected.end()));
  for (const LocalTrack& t : tracks) {
    // Each path is the folder, one slash, then the file name.
    EXPECT_EQ(t.path, dir.path().string() + "/" + fs::path(t.path).filename().string());
    // The scan never fills in a pitch analysis.
    EXPECT_FALSE(t.kammerton.has_value());
  }
  EXPECT_EQ(capture.out_lines(),
            std::vector<std::string>{"[Local] Found 11 audio files in " + dir.path().string()});
}

// All three files share the name "song", so the order must equal the directory_iterator listing
// order exactly.
TEST(FolderScan, EqualNamesKeepListingOrder) {
  TempDir dir;
  touch(dir.file("song.flac"));
  touch(dir.file("song.wav"));
  touch(dir.file("song.mp3"));
  std::vector<std::string> listing;
  for (const auto& e : fs::directory_iterator(dir.path())) listing.push_back(e.path().string());
  std::vector<std::string> got;
  for (const LocalTrack& t : scan_audio_files(dir.path().string())) got.push_back(t.path);
  EXPECT_EQ(got, listing);
}

TEST(FolderScan, JoinsWithoutDoubleSlash) {
  TempDir dir;
  touch(dir.file("a.flac"));
  auto tracks = scan_audio_files(dir.path().string() + "/");
  ASSERT_EQ(tracks.size(), 1u);
  EXPECT_EQ(tracks[0].path, dir.path().string() + "/a.flac");
}

// The three cases are a missing folder, a regular file, and a path with an embedded NUL. The last
// one must not be cut to the real folder, which holds file.flac. Each case still logs one "Found
// 0" line.
TEST(FolderScan, UnreadableFoldersGiveAnEmptyList) {
  TempDir dir;
  touch(dir.file("file.flac"));
  const std::string missing = dir.file("nope").string();
  const std::string nul_cut = dir.path().string() + std::string("\0/elsewhere", 11);
  for (const std::string& folder : {missing, dir.file("file.flac").string(), nul_cut}) {
    SCOPED_TRACE(folder);
    log::ScopedCapture capture;
    EXPECT_TRUE(scan_audio_files(folder).empty());
    ASSERT_EQ(capture.out_lines().size(), 1u);
    EXPECT_EQ(capture.out_lines()[0].rfind("[Local] Found 0 audio files in ", 0), 0u);
  }
}

// The Latin-1 name and the name holding a real U+FFFD show the same filename, yet their path texts
// map back through path_from_text to two different byte strings.
TEST(FolderScan, NamesThatAreNotUtf8ShowReplacementCharactersAndKeepPathsThatMapBack) {
  TempDir dir;
  const std::string latin1 = "M\xFCller.flac";
  const std::string replacement = "M\xEF\xBF\xBDller.flac";  // a valid name that shows the same
  touch(dir.file(latin1));
  touch(dir.file(replacement));
  touch(dir.file("bad.fl\xE2" "c"));  // extension not valid text: skipped
  auto tracks = scan_audio_files(dir.path().string());
  ASSERT_EQ(tracks.size(), 2u);

  nlohmann::json parsed = nlohmann::json::parse(local_tracks_to_json(tracks));  // valid UTF-8 JSON
  std::vector<std::string> bytes;
  for (const auto& track : parsed) {
    EXPECT_EQ(track["filename"], "M\xEF\xBF\xBDller");
    bytes.push_back(path_from_text(track["path"].get<std::string>()));
  }
  const std::string base = dir.path().string() + "/";
  EXPECT_TRUE(std::is_permutation(bytes.begin(), bytes.end(),
                                  std::vector<std::string>{base + latin1, base + replacement}.begin()));
  // The valid name is its own path, byte for byte.
  EXPECT_TRUE(std::any_of(tracks.begin(), tracks.end(),
                          [&](const LocalTrack& t) { return t.path == base + replacement; }));
}

// Quotes in the path and filename are escaped, and keys come in a fixed order. kammerton is null
// when empty and holds the serialize_pitch_analysis object when set.
TEST(LocalTrackJson, KeysInOrderAndKammertonNullOrObject) {
  LocalTrack track{"/m/a \"b\".flac", "a \"b\"", "flac", true, false, std::nullopt};
  std::string out;
  serialize_local_track(track, out);
  EXPECT_EQ(out,
            R"({"path":"/m/a \"b\".flac","filename":"a \"b\"","extension":"flac","is_lossless":true,)"
            R"("is_lossy_warning":false,"kammerton":null})");

  track.kammerton = PitchAnalysis{432.5, -29.8, 0.75, 12, "Verdi-Stimmung (432 Hz)"};
  std::string with;
  serialize_local_track(track, with);
  std::string analysis;
  serialize_pitch_analysis(*track.kammerton, analysis);
  EXPECT_NE(with.find(R"("kammerton":)" + analysis + "}"), std::string::npos);

  // A record built by hand with raw bytes still serializes.
  LocalTrack raw{"/m/\xFF.wav", "\xFF", "wav", true, false, std::nullopt};
  std::string raw_out;
  serialize_local_track(raw, raw_out);
  EXPECT_EQ(nlohmann::json::parse(raw_out)["filename"], "\xEF\xBF\xBD");
  EXPECT_EQ(local_tracks_to_json({}), "[]");
}

}  // namespace
}  // namespace lumirel
