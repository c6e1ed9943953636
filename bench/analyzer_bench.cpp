// Concert-pitch analysis of whole files, end to end (open, decode to the window,
// analyse), against the direct difference function on the same decoded samples.
//
// The direct reference computes the lags the search can reach (up to rate / 50 + 1),
// which at 44.1 kHz is 883 of the 2048 lags written out in full: a stricter reference
// than the complete sum, and the same one at 192 kHz.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench_support.h"
#include "common/log.h"
#include "pitch/analysis_window.h"
#include "pitch/analyzer.h"

namespace lumirel::bench {
namespace {

class QuietSink : public log::Sink {
 public:
  void write(log::Stream, std::string_view) override {}
};

// The name is both the fixture's file name and the suffix of every benchmark registered for it;
// rate and seconds become ffmpeg's sample rate and -t duration.
struct FileCase {
  const char* name;
  std::uint32_t rate;
  double seconds;
};

// Each case gets four benchmarks below: a long file at 44.1 kHz and a short one at 192 kHz.
constexpr FileCase kFiles[] = {
    {"flac_5min_44k", 44100, 300.0},
    {"flac_10s_192k", 192000, 10.0},
};

// A tone with four partials, slow vibrato and a little noise, 432 Hz centre; fixed, so
// the figures repeat. Made once per build tree.
std::string fixture(const FileCase& c) {
  // Fixtures live in the build tree, so later runs reuse them; create_directories does nothing
  // when the directory is already there.
  std::filesystem::path dir = std::filesystem::path(LUMIREL_BINARY_DIR) / "bench-fixtures";
  std::filesystem::create_directories(dir);
  std::filesystem::path path = dir / (std::string(c.name) + ".flac");
  // An existing file is taken as it stands; its length and rate are not checked against the case.
  if (std::filesystem::exists(path)) return path.string();
  const std::string expression =
      "(0.4*sin(2*PI*432*t+3*sin(2*PI*5*t)/5)+0.2*sin(4*PI*432*t+6*sin(2*PI*5*t)/5)"
      "+0.1*sin(6*PI*432*t)+0.05*sin(8*PI*432*t))*(0.8+0.2*sin(2*PI*0.3*t))+0.01*(random(1)-0.5)";
  // ffmpeg writes to a .part file and mv runs only if it succeeded, so an interrupted encode never
  // leaves a file at the final path for the exists check above to accept.
  std::string command = "ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i 'aevalsrc=" + expression +
                        ":s=" + std::to_string(c.rate) + ":c=stereo' -t " + std::to_string(c.seconds) +
                        " -c:a flac -f flac '" + path.string() + ".part' && mv '" + path.string() + ".part' '" +
                        path.string() + "'";
  // A nonzero exit gives an empty path, which every benchmark turns into a skip.
  if (std::system(command.c_str()) != 0) return {};
  return path.string();
}

// kIsRate divides by the run's measured time, giving window seconds analysed per second: 10 s × 20
// iterations in 2 s makes 100x real time.
void set_realtime(benchmark::State& state, double seconds) {
  state.counters["x_realtime"] =
      benchmark::Counter(seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void register_all() {
  for (const FileCase& c : kFiles) {
    const std::string name = c.name;
    // The lambda keeps its own copy of the case, since the benchmark runs long after this loop
    // ends.
    benchmark::RegisterBenchmark(("file_end_to_end/" + name).c_str(), [c](benchmark::State& state) {
      // The fixture is made when a benchmark runs, not when it is registered, and outside the
      // timed loop, so only the first benchmark per file pays for the encode.
      const std::string path = fixture(c);
      if (path.empty()) return state.SkipWithError("ffmpeg could not make the fixture");
      for (auto _ : state) {
        // Each iteration times the whole path: opening, decoding to a 10 s window, and analysis.
        Result<PitchAnalysis> analysis = analyze_audio_file(path, 10.0);
        if (!analysis.ok()) return state.SkipWithError(analysis.error().c_str());
        benchmark::DoNotOptimize(analysis);
      }
      // Counted as 10 s per iteration, the window length, not the file's 300 s or 10 s.
      set_realtime(state, 10.0);
    })->Unit(benchmark::kMillisecond)->MinTime(1.0);

    benchmark::RegisterBenchmark(("file_decoded_from_start/" + name).c_str(), [c](benchmark::State& state) {
      const std::string path = fixture(c);
      if (path.empty()) return state.SkipWithError("ffmpeg could not make the fixture");
      for (auto _ : state) {
        // Decoding is forced to the start of the file, then analysed in a separate call.
        Result<AnalysisWindow> window = read_analysis_window(path, 10.0, WindowRead::from_start);
        if (!window.ok()) return state.SkipWithError(window.error().c_str());
        Result<PitchAnalysis> analysis = analyze_concert_pitch(window->samples, window->sample_rate);
        benchmark::DoNotOptimize(analysis);
      }
      set_realtime(state, 10.0);
    })->Unit(benchmark::kMillisecond)->MinTime(1.0);

    // Two benchmarks per file that differ only in the difference method.
    for (DifferenceMethod method : {DifferenceMethod::fast, DifferenceMethod::direct}) {
      const std::string kind = method == DifferenceMethod::fast ? "samples_fast/" : "samples_direct/";
      benchmark::RegisterBenchmark((kind + name).c_str(), [c, method](benchmark::State& state) {
        const std::string path = fixture(c);
        if (path.empty()) return state.SkipWithError("ffmpeg could not make the fixture");
        // The window is decoded once, before the timed loop, so these time the analysis alone.
        Result<AnalysisWindow> window = read_analysis_window(path, 10.0);
        if (!window.ok()) return state.SkipWithError(window.error().c_str());
        for (auto _ : state) {
          Result<PitchAnalysis> analysis = analyze_concert_pitch(window->samples, window->sample_rate, method);
          if (!analysis.ok()) return state.SkipWithError(analysis.error().c_str());
          benchmark::DoNotOptimize(analysis);
        }
        set_realtime(state, 10.0);
      })->Unit(benchmark::kMillisecond)->MinTime(1.0);
    }
  }
}

// A run that is missing or was skipped makes get return NaN, and its cells and ratios print as
// nan.
void print_summary(const KeepingReporter& reporter) {
  std::printf("\nConcert-pitch analysis of a 10 s window (times in ms)\n");
  std::printf("  %-15s %12s %12s %12s %12s %14s %14s\n", "file", "end to end", "from start", "fast only",
              "direct only", "direct/e2e", "direct/fast");
  for (const FileCase& c : kFiles) {
    const std::string name = c.name;
    // Kept in the runs' own unit, milliseconds.
    auto ms = [&](const std::string& kind) { return reporter.get(kind + "/" + name, "real_time_ns"); };
    const double e2e = ms("file_end_to_end"), start = ms("file_decoded_from_start");
    const double fast = ms("samples_fast"), direct = ms("samples_direct");
    std::printf("  %-15s %12.1f %12.1f %12.1f %12.1f %13.1fx %13.1fx\n", c.name, e2e, start, fast, direct,
                direct / e2e, direct / fast);
  }
}

}  // namespace
}  // namespace lumirel::bench

// Registration has to come before run_benchmarks, which runs whatever is registered and then calls
// print_summary with the kept counters.
int main(int argc, char** argv) {
  lumirel::bench::register_all();
  return lumirel::bench::run_benchmarks(argc, argv, lumirel::bench::print_summary);
}
