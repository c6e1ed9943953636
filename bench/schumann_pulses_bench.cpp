// The Schumann pulse mixer at the output rate: the frequency is advanced and tested on
// every frame (an exponential and three sines), against a plain copy of the same block.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "bench_support.h"
#include "schumann/schumann_generator.h"
#include "schumann/schumann_switch.h"

namespace lumirel::bench {
namespace {

// The output rate in hertz: the generator runs at it, and set_rates divides frame counts by it to
// turn them into seconds of audio.
constexpr std::uint32_t kRate = 192000;
constexpr std::size_t kBlockFrames = 4096;

// Each iteration handles one block of kBlockFrames frames, so the totals are that count times the
// iterations; kIsRate divides by elapsed time, which gives frames per second and seconds of audio
// per second.
void set_rates(benchmark::State& state) {
  const double frames = static_cast<double>(kBlockFrames) * static_cast<double>(state.iterations());
  state.counters["frames/s"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
  state.counters["x_realtime"] = benchmark::Counter(frames / kRate, benchmark::Counter::kIsRate);
}

void BM_CopyBlock(benchmark::State& state) {
  // The block is 4096 / 192000 s long, about 21.3 ms of audio, so one iteration is one output
  // block.
  const std::vector<std::int32_t> source = music_like(kRate, static_cast<double>(kBlockFrames) / kRate);
  std::vector<std::int32_t> block(source.size());
  for (auto _ : state) {
    std::copy(source.begin(), source.end(), block.begin());
    benchmark::DoNotOptimize(block.data());
    benchmark::ClobberMemory();
  }
  set_rates(state);
}

void mix(benchmark::State& state, bool switched_on) {
  // The switch is global: it is flipped only when its state differs from the one asked for, so
  // both variants measure a known setting.
  if (is_schumann_enabled() != switched_on) flip_schumann_enabled();
  const std::vector<std::int32_t> source = music_like(kRate, static_cast<double>(kBlockFrames) / kRate);
  std::vector<std::int32_t> block(source.size());
  // Seeding with 1 makes every run start the generator from the same random state, so runs are
  // comparable.
  SchumannGenerator generator =
      create_schumann_generator(kRate, 2, 0, std::make_unique<SeededUniformRandom>(1));
  for (auto _ : state) {
    // The block is refilled from the source each time, so the mixer never works on its own earlier
    // output; that copy is what BM_CopyBlock times alone.
    std::copy(source.begin(), source.end(), block.begin());
    mix_schumann_pulses(generator, block);
    benchmark::DoNotOptimize(block.data());
    benchmark::ClobberMemory();
  }
  set_rates(state);
  // The switch is left off whichever variant ran.
  if (is_schumann_enabled()) flip_schumann_enabled();
}

void BM_MixSchumann(benchmark::State& state) { mix(state, true); }
void BM_MixSchumannSwitchedOff(benchmark::State& state) { mix(state, false); }

BENCHMARK(BM_CopyBlock);
BENCHMARK(BM_MixSchumann);
BENCHMARK(BM_MixSchumannSwitchedOff);

}  // namespace
}  // namespace lumirel::bench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  lumirel::bench::KeepingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  // Times per iteration; each ratio below is how many bare copies one block costs, e.g. a copy of
  // 2,000 ns against a mix of 20,000 ns prints 10.0 x.
  const double copy = reporter.get("BM_CopyBlock", "real_time_ns");
  const double on = reporter.get("BM_MixSchumann", "real_time_ns");
  const double off = reporter.get("BM_MixSchumannSwitchedOff", "real_time_ns");
  std::printf("\nSchumann pulses at %u Hz, %zu-frame stereo blocks:\n", lumirel::bench::kRate,
              lumirel::bench::kBlockFrames);
  std::printf("  mixing (copy included): %.1f x real time, %.1f x the time of the copy alone\n",
              reporter.get("BM_MixSchumann", "x_realtime"), on / copy);
  std::printf("  switched off (copy included): %.2f x the time of the copy alone\n", off / copy);
  return 0;
}
