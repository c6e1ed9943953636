/*
 * Tests analyze_local_file. Lossy extensions are refused before any file access. The native path,
 * logged as "[Analyzer/Native]", analyzes from the start of a file, while other files are analyzed
 * from their middle. Failures of the analyzer path are logged to the error stream as "[Local]
 * Analyzer failed: ", and failures of the native path are returned without being logged. A FIFO
 * must fail at once instead of blocking.
 */
#include "local/local_analysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "common/log.h"
#include "support/audio_fixtures.h"
#include "support/fifo.h"
#include "support/temp_dir.h"

namespace lumirel {
namespace {

using testing_support::TempDir;

// 432 Hz, then 440 Hz from 10 s to 20 s, then 432 Hz again: the start and the middle
// of a 30 s file give different pitches.
const std::string kThreePart = R"(0.5*sin(2*PI*if(between(t\,10\,20)\,440\,432)*t))";  // commas escaped for the filter

// The extension is taken from the file name only, so the dot in "dir.v2" does not count. The files
// do not exist, which shows the refusal comes before any open and logs nothing.
TEST(LocalAnalysis, LossyFilesAreRefusedWithTheExtensionAsWritten) {
  for (auto [name, ext] : {std::pair{"x.MP3", "MP3"}, {"x.opus", "opus"}, {"dir.v2/Mix.Ogg", "Ogg"}}) {
    SCOPED_TRACE(name);
    log::ScopedCapture capture;
    Result<PitchAnalysis> r = analyze_local_file(std::string("/nowhere/") + name);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Lossy format (" + std::string(ext) + ") not supported — please re-rip as FLAC or WAV");
    EXPECT_TRUE(capture.lines().empty());
  }
}

// kThreePart plays 432 Hz over 0 to 10 s and 440 Hz over 10 to 20 s. The m4a is read over its
// first 10 s and gives 432; the flac and the extensionless copy are read from the middle and give
// 440, within 0.3 Hz.
TEST(LocalAnalysis, NativeFilesFromTheirStartOthersFromTheirMiddle) {
  TempDir dir;
  auto m4a = dir.file("song.M4A");
  auto flac = dir.file("song.flac");
  auto bare = dir.file("song");  // no extension: the analyzer's own path with the flac hint
  ASSERT_TRUE(testing_support::generate_audio(m4a, kThreePart, 30.0, 44100, 2, "-c:a aac -b:a 192k -f mp4"));
  ASSERT_TRUE(testing_support::generate_audio(flac, kThreePart, 30.0, 44100, 2));
  std::filesystem::copy_file(flac, bare);

  struct Case {
    std::filesystem::path path;
    double hz;
    const char* line;
  };
  const Case cases[] = {
      {m4a, 432.0, "[Analyzer/Native] Collected 10.0s mono @ 44100Hz"},
      {flac, 440.0, nullptr},
      {bare, 440.0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    log::ScopedCapture capture;
    Result<PitchAnalysis> r = analyze_local_file(c.path.string());
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_NEAR(r->kammerton_hz, c.hz, 0.3);
    if (c.line) {
      EXPECT_TRUE(capture.contains(c.line));
    }
    EXPECT_TRUE(capture.err_lines().empty());
  }
}

TEST(LocalAnalysis, FailuresOfTheAnalyzerPathArePrintedThoseOfTheNativePathAreNot) {
  TempDir dir;
  auto real = dir.file("real.flac");
  testing_support::write_wav(real, testing_support::make_sine(440, 1.0));
  const std::string missing = "Cannot open file: No such file or directory";
  struct Case {
    std::string path;
    std::string text_prefix;
    bool printed;
  };
  ASSERT_TRUE(testing_support::make_fifo(dir.file("pipe.wav")));
  ASSERT_TRUE(testing_support::make_fifo(dir.file("pipe.aac")));
  auto slow = dir.file("slow.flac");
  // A rate of 999 Hz is just under the 1000 Hz floor named in the expected message.
  testing_support::write_wav(slow, testing_support::make_sine(440, 2.0, 999));
  auto slow_native = dir.file("slow.m4a");
  // The same WAV bytes under an .m4a name go through the native path, so that error carries the
  // "[MF]" prefix.
  std::filesystem::copy_file(slow, slow_native);
  const Case cases[] = {
      {dir.file("gone.wav").string(), missing, true},
      {real.string() + std::string("\0.wav", 5), missing, true},  // never cut at the NUL
      {dir.file("gone.aac").string(), "[MF] Cannot open file: ", false},
      // A FIFO's open would wait for a writer, holding the command for ever.
      {dir.file("pipe.wav").string(), "Cannot open file: Not a regular file", true},
      {dir.file("pipe.aac").string(), "[MF] Cannot open file: Not a regular file (0xC00D36C4)", false},
      {slow.string(), "Decoder error: unsupported sample rate 999 Hz (1000 to 768000 Hz are played)", true},
      {slow_native.string(), "[MF] GetCurrentMediaType: unsupported sample rate 999 Hz (1000 to 768000 Hz are played)",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    log::ScopedCapture capture;
    // An empty result means the call did not return within the time returns_within allows.
    auto analysed = testing_support::returns_within(c.path, [&] { return analyze_local_file(c.path); });
    ASSERT_TRUE(analysed.has_value()) << "the analysis waited on the path";
    Result<PitchAnalysis>& r = *analysed;
    ASSERT_FALSE(r.ok());
    // Only the prefix is compared, so the native errors may end with extra detail.
    EXPECT_EQ(r.error().substr(0, c.text_prefix.size()), c.text_prefix);
    if (c.printed) {
      EXPECT_EQ(capture.err_lines(), std::vector<std::string>{"[Local] Analyzer failed: " + r.error()});
    } else {
      EXPECT_TRUE(capture.err_lines().empty());
    }
  }
}

}  // namespace
}  // namespace lumirel
