// Decode throughput of a 44.1 kHz stereo FLAC through open_audio_decoder and the
// conversion to 32-bit samples, beside FFmpeg's own command-line decode of the same
// file to its null sink (which includes starting the process).

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>

#include "audio/audio_decoder.h"
#include "audio/file_byte_source.h"

namespace {

using namespace lumirel;

// At 44.1 kHz this is 7,938,000 frames, the exact count the decode benchmark demands.
constexpr int kSeconds = 180;
// This must match s=44100 in the ffmpeg command; it also divides frames into seconds for
// x_realtime.
constexpr double kRate = 44100.0;

const std::filesystem::path& fixture() {
  // A function-local static runs the lambda once per process; a failed encode caches an empty
  // path, and every benchmark then skips.
  static const std::filesystem::path path = [] {
    auto p = std::filesystem::temp_directory_path() / "lumirel_decoder_bench.flac";
    // A file left in the temp directory by an earlier run is reused without checking its contents.
    if (!std::filesystem::exists(p)) {
      // Tones plus seeded noise, so the encoder has real work to undo.
      std::string cmd =
          "ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i "
          "'aevalsrc=exprs=0.3*sin(2*PI*440*t)+0.1*sin(2*PI*1234*t)+0.05*(random(0)-0.5)|"
          "0.3*sin(2*PI*330*t)+0.05*(random(1)-0.5):s=44100:d=" +
          std::to_string(kSeconds) + "' -c:a flac -sample_fmt s16 '" + p.string() + "'";
      if (std::system(cmd.c_str()) != 0) return std::filesystem::path();
    }
    return p;
  }();
  return path;
}

// With 7,938,000 frames × 5 iterations in 2 s, frames/s is 19,845,000 and x_realtime is 450.
void set_counters(benchmark::State& state, double frames_per_iteration) {
  double frames = frames_per_iteration * static_cast<double>(state.iterations());
  state.counters["frames/s"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
  state.counters["x_realtime"] = benchmark::Counter(frames / kRate, benchmark::Counter::kIsRate);
}

void BM_DecodeFlacLumirel(benchmark::State& state) {
  if (fixture().empty()) return state.SkipWithError("ffmpeg could not generate the FLAC fixture");
  // Declared outside the loop so the last iteration's count is still there for the length check;
  // it is reset before each decode.
  std::uint64_t frames = 0;
  for (auto _ : state) {
    // Each iteration opens the file and the decoder again, so the time includes setup, much as the
    // ffmpeg process pays its start-up.
    auto file = FileByteSource::open(fixture());
    if (!file.ok()) return state.SkipWithError(file.error().c_str());
    auto stream = MediaSourceStream::create(std::move(file).value());
    if (!stream.ok()) return state.SkipWithError(stream.error().c_str());
    auto handle = open_audio_decoder(std::move(stream).value(), "flac");
    if (!handle.ok()) return state.SkipWithError(handle.error().c_str());
    frames = 0;
    // Drains every buffer the decoder holds, stopping on an error or a null buffer.
    auto take = [&] {
      while (true) {
        auto buf = handle->receive_buffer();
        if (!buf.ok() || !*buf) return;
        auto samples = convert_buffer_to_i32(**buf);
        benchmark::DoNotOptimize(samples);
        frames += (*buf)->frames;
      }
    };
    // Stops when read_packet fails or finds no packet, or when send_packet fails; end of stream
    // then flushes what is left, and its result is ignored.
    while (true) {
      auto got = handle->read_packet();
      if (!got.ok() || !got.value()) break;
      if (!handle->send_packet().ok()) break;
      take();
    }
    (void)handle->send_end_of_stream();
    take();
  }
  // A decode cut short by an error falls below the expected count and is reported as a skip, not
  // as a throughput.
  if (frames != static_cast<std::uint64_t>(kSeconds * kRate)) {
    return state.SkipWithError("decoded length differs from the fixture");
  }
  set_counters(state, static_cast<double>(frames));
}

void BM_DecodeFlacFfmpegCli(benchmark::State& state) {
  if (fixture().empty()) return state.SkipWithError("ffmpeg could not generate the FLAC fixture");
  // -threads 1 makes ffmpeg decode on one thread, and -f null - throws its output away.
  std::string cmd = "ffmpeg -hide_banner -loglevel error -nostdin -threads 1 -i '" + fixture().string() +
                    "' -f null -";
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) return state.SkipWithError("ffmpeg -f null failed");
  }
  // ffmpeg's frames are not counted, so the fixture's nominal length stands in for them.
  set_counters(state, kSeconds * kRate);
}

// Both on wall-clock time: the reference runs in a child process.
BENCHMARK(BM_DecodeFlacLumirel)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_DecodeFlacFfmpegCli)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// Prints the usual table, then the ratio of the two real-time multiples.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Keyed by the full benchmark name with its iterations:5/real_time suffixes, which is why
  // Finalize looks up those strings.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      auto it = run.counters.find("x_realtime");
      if (!run.error_occurred && it != run.counters.end()) x_realtime_[run.benchmark_name()] = it->second.value;
    }
  }
  // Runs once after all benchmarks; a filtered-out or skipped benchmark leaves no entry, and then
  // only the notice prints.
  void Finalize() override {
    ConsoleReporter::Finalize();
    auto ours = x_realtime_.find("BM_DecodeFlacLumirel/iterations:5/real_time");
    auto ref = x_realtime_.find("BM_DecodeFlacFfmpegCli/iterations:5/real_time");
    if (ours == x_realtime_.end() || ref == x_realtime_.end()) {
      std::cout << "ratio: not available (a benchmark did not run)\n";
      return;
    }
    std::cout << "decode x real time: lumirel " << ours->second << ", ffmpeg -f null " << ref->second
              << ", ratio lumirel/ffmpeg " << ours->second / ref->second << "\n";
  }

 private:
  std::map<std::string, double> x_realtime_;
};

}  // namespace

// RunSpecifiedBenchmarks calls the reporter's Finalize at the end, which prints the ratio.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
