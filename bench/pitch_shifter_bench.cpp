// Throughput of the pitch shifter at +13.3 cents on 44.1 kHz stereo, beside the same
// shifter in pass-through (0.05 cents: a copy, SoundTouch unused) and a plain copy of the
// blocks. 10 s of audio per pass in blocks of 4,096 frames, with the flush at the end.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "pitch/pitch_shifter.h"

namespace lumirel::bench {
namespace {

// With 441,000 frames (10 s at 44,100 Hz), each pass feeds 107 full blocks of 4,096 frames and a
// last block of 2,728 frames.
constexpr std::uint32_t kRate = 44100;
constexpr double kSeconds = 10.0;
constexpr std::size_t kBlockFrames = 4096;

const std::vector<std::int32_t>& input() {
  // The input is generated once and shared by all three benchmarks and every repetition, so its
  // generation is never timed.
  static const auto samples = music_like(kRate, kSeconds);
  return samples;
}

void run_shifter(benchmark::State& state, double cents) {
  const auto& in = input();
  std::vector<std::int32_t> out;
  // The 65,536 extra samples leave room for output beyond the input's length. clear keeps this
  // capacity across iterations, so later passes do not reallocate.
  out.reserve(in.size() + 65536);
  for (auto _ : state) {
    // Creating the shifter and clearing the output are kept out of the timed part; if creation
    // fails, the run ends with its error text.
    state.PauseTiming();
    auto shifter = create_pitch_shifter(cents, 2, kRate);
    if (!shifter) {
      state.SkipWithError(shifter.error().c_str());
      return;
    }
    out.clear();
    state.ResumeTiming();
    // The min trims the last block to what remains.
    for (std::size_t i = 0; i < in.size(); i += 2 * kBlockFrames)
      shifter->process(std::span(in).subspan(i, std::min(2 * kBlockFrames, in.size() - i)), out);
    // Without the flush, the buffered tail would be missing and the pass would look cheaper than a
    // full playback.
    shifter->flush(out);
    benchmark::DoNotOptimize(out.data());
  }
  // kIsRate divides the audio seconds processed by the measured time: for example, 10 s × 50
  // iterations in 0.5 s gives 1,000×.
  state.counters["x_realtime"] =
      benchmark::Counter(kSeconds * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_ShiftPitch_13_3_cents(benchmark::State& state) { run_shifter(state, 13.3); }
void BM_ShiftPitch_pass_through(benchmark::State& state) { run_shifter(state, 0.05); }

void BM_CopyBlock(benchmark::State& state) {
  const auto& in = input();
  std::vector<std::int32_t> out;
  // The copy's output is exactly the input, so no extra room is reserved.
  out.reserve(in.size());
  for (auto _ : state) {
    out.clear();
    for (std::size_t i = 0; i < in.size(); i += 2 * kBlockFrames) {
      const auto block = std::span(in).subspan(i, std::min(2 * kBlockFrames, in.size() - i));
      out.insert(out.end(), block.begin(), block.end());
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["x_realtime"] =
      benchmark::Counter(kSeconds * state.iterations(), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_ShiftPitch_13_3_cents)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ShiftPitch_pass_through)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_CopyBlock)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
}  // namespace lumirel::bench

int main(int argc, char** argv) {
  using namespace lumirel::bench;
  // The sink is installed before any benchmark runs, so log output does not mix into the timed
  // passes or the printed table.
  lumirel::log::set_sink(std::make_shared<QuietSink>());
  benchmark::Initialize(&argc, argv);
  KeepingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double shifted = reporter.get("BM_ShiftPitch_13_3_cents", "x_realtime");
  const double through = reporter.get("BM_ShiftPitch_pass_through", "x_realtime");
  const double copy = reporter.get("BM_CopyBlock", "x_realtime");
  std::printf("\nPitch shifter, 44.1 kHz stereo, 10 s of audio per pass\n");
  std::printf("  %-22s %12s %14s\n", "run", "× real time", "vs plain copy");
  // Each speed is divided by the plain copy's: for example, 200× against 20,000× prints 0.0100×.
  std::printf("  %-22s %10.0f× %13.4f×\n", "+13.3 cents", shifted, shifted / copy);
  std::printf("  %-22s %10.0f× %13.4f×\n", "pass-through", through, through / copy);
  std::printf("  %-22s %10.0f× %13.4f×\n", "plain copy", copy, 1.0);
  benchmark::Shutdown();
  return 0;
}
