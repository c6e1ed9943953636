// Concert-pitch analysis: the fast difference function against the direct sum on the
// same decoded samples.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "common/log.h"
#include "pitch/analyzer.h"

namespace lumirel {
namespace {

// Quiet the analyzer's progress lines while timing.
struct NullSink : log::Sink {
  void write(log::Stream, std::string_view) override {}
};

std::vector<float> harmonic_tone(double rate, double seconds) {
  std::vector<float> out(static_cast<std::size_t>(rate * seconds));
  for (std::size_t i = 0; i < out.size(); ++i) {
    double t = static_cast<double>(i) / rate;
    double v = 0.0;
    for (int h = 1; h <= 4; ++h) v += 0.4 / h * std::sin(2.0 * std::numbers::pi * 432.0 * h * t);
    out[i] = static_cast<float>(v);
  }
  return out;
}

void run_samples(benchmark::State& state, double rate, DifferenceMethod method) {
  auto previous = log::set_sink(std::make_shared<NullSink>());
  std::vector<float> samples = harmonic_tone(rate, 10.0);
  for (auto _ : state) {
    Result<PitchAnalysis> analysis = analyze_concert_pitch(samples, rate, method);
    if (!analysis.ok()) state.SkipWithError(analysis.error().c_str());
    benchmark::DoNotOptimize(analysis);
  }
  state.counters["x_realtime"] = benchmark::Counter(10.0, benchmark::Counter::kIsIterationInvariantRate);
  log::set_sink(previous);
}

void BM_SamplesDirect44k(benchmark::State& state) { run_samples(state, 44100.0, DifferenceMethod::direct); }
void BM_SamplesFast44k(benchmark::State& state) { run_samples(state, 44100.0, DifferenceMethod::fast); }
void BM_SamplesDirect192k(benchmark::State& state) { run_samples(state, 192000.0, DifferenceMethod::direct); }
void BM_SamplesFast192k(benchmark::State& state) { run_samples(state, 192000.0, DifferenceMethod::fast); }

BENCHMARK(BM_SamplesDirect44k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SamplesFast44k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SamplesDirect192k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SamplesFast192k)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lumirel

BENCHMARK_MAIN();
