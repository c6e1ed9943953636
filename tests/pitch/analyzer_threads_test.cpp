// test-labels: concurrency
// The analyzer keeps no state: analyses on several threads at once, of samples and of
// files, give what one thread alone gives.
#include <gtest/gtest.h>

#include <array>
#include <optional>

#include "common/log.h"
#include "pitch/analyzer.h"
#include "platform/threads/thread.h"
#include "support/audio_fixtures.h"
#include "support/temp_dir.h"

namespace lumirel {
namespace {

using testing_support::generate_audio;
using testing_support::make_sine;
using testing_support::TempDir;

TEST(AnalyzerThreads, ParallelAnalysesMatchASingleOne) {
  log::ScopedCapture capture;
  TempDir dir;
  std::filesystem::path file = dir.file("tone.flac");
  // The file path gets 20 s of a 443 Hz stereo tone at half amplitude as FLAC, and the sample path
  // gets 3 s of a mono 432 Hz sine at 48 kHz.
  ASSERT_TRUE(generate_audio(file, "0.5*sin(2*PI*443*t)", 20.0, 44100, 2, "-c:a flac"));
  std::vector<float> samples = make_sine(432.0, 3.0, 48000, 1).samples;

  // The single-thread results are taken before any thread starts, and each parallel result must
  // reproduce them.
  Result<PitchAnalysis> file_alone = analyze_audio_file(file.string(), 10.0);
  Result<PitchAnalysis> samples_alone = analyze_concert_pitch(samples, 48000.0);
  ASSERT_TRUE(file_alone.ok() && samples_alone.ok());

  constexpr std::size_t kThreads = 4;
  // There is one slot per thread, and each slot is written only by its own thread; an empty
  // optional at the check means that thread stored nothing.
  std::array<std::optional<Result<PitchAnalysis>>, kThreads> results;
  std::vector<ThreadHandle> threads;
  for (std::size_t i = 0; i < kThreads; ++i) {
    // Index i is captured by value so each thread keeps its own. Even indices analyze the file and
    // odd ones the samples, which gives two of each for four threads.
    Result<ThreadHandle> t = spawn_thread("Analyzer-" + std::to_string(i), [&, i] {
      results[i] = i % 2 == 0 ? analyze_audio_file(file.string(), 10.0) : analyze_concert_pitch(samples, 48000.0);
    });
    ASSERT_TRUE(t.ok()) << t.error();
    threads.push_back(std::move(t).value());
  }
  // Every thread is joined before any slot is read.
  for (ThreadHandle& t : threads) t.join();

  for (std::size_t i = 0; i < kThreads; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(results[i].has_value() && results[i]->ok());
    const PitchAnalysis& alone = i % 2 == 0 ? *file_alone : *samples_alone;
    // Comparing the JSON renderings checks every serialized field at once.
    EXPECT_EQ(pitch_analysis_to_json(**results[i]), pitch_analysis_to_json(alone));
  }
  // Each analysis printed its two lines whole.
  EXPECT_EQ(capture.out_lines().size(), 2 * (kThreads + 2));
}

}  // namespace
}  // namespace lumirel
