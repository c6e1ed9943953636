// FFmpeg is loaded at the first track. Where it cannot be, that track fails with the
// loader's text and the program goes on: a copy of the analysis tool whose FFmpeg
// library name is one this system lacks, as in a build for another FFmpeg.
#include "platform/media/ffmpeg_library.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/audio_fixtures.h"
#include "support/minisign_cli.h"
#include "support/temp_dir.h"

namespace lumirel {
namespace {

TEST(FfmpegLibraryTest, LoadsTheLibraryItWasBuiltAgainstWithEveryFunction) {
  auto loaded = load_ffmpeg();
  EXPECT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_TRUE(std::string(ffmpeg_library_name()).starts_with("libavformat.so."));
}

TEST(FfmpegLibraryTest, AnFfmpegThatCannotBeLoadedFailsTheTrackWithItsText) {
  const std::filesystem::path tool = LUMIREL_BINARY_DIR "/analyze_file";
  if (!std::filesystem::exists(tool)) GTEST_SKIP() << tool << " is not built";
  std::string bytes = testing_support::read_file(tool);
  const std::string built = std::string(1, '\0') + ffmpeg_library_name() + '\0';
  const std::string prefix = "libavformat.so.";
  const std::string other = prefix + std::string(std::string(ffmpeg_library_name()).size() - prefix.size(), '9');
  const auto at = bytes.find(built);
  ASSERT_NE(at, std::string::npos);
  bytes.replace(at + 1, other.size(), other);

  testing_support::TempDir dir;
  const auto copy = dir.file("analyze_file");
  testing_support::write_file(copy, bytes);
  ::chmod(copy.c_str(), 0700);
  const auto track = dir.file("sine.wav");
  testing_support::write_wav(track, testing_support::make_sine(440.0, 2.0));
  const auto err = dir.file("stderr");
  const std::string command = "exec '" + copy.string() + "' '" + track.string() + "' 2>'" + err.string() + "'";
  const int status = std::system(command.c_str());

  // Ended with the failure of the analysis, not by a signal.
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 1);
  const std::string reason = "Cannot load " + other + ": " + other + ": cannot open shared object file";
  const std::string said = testing_support::read_file(err);
  EXPECT_NE(said.find("[Media] " + reason), std::string::npos) << said;
  const auto last_line = said.substr(said.rfind('\n', said.size() - 2) + 1);
  EXPECT_NE(last_line.find(reason), std::string::npos) << said;
}

}  // namespace
}  // namespace lumirel
