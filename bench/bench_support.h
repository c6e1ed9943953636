#pragma once
// Helpers shared by the audio benchmarks: fixed-seed signals, a sine-fit THD+N, and a
// console reporter that keeps every run's counters so main can print ratios afterwards.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "common/log.h"

namespace lumirel::bench {

// Swallows the components' log lines, which would interleave with the tables.
class QuietSink : public log::Sink {
 public:
  void write(log::Stream, std::string_view) override {}
};

inline constexpr double kFullScale = 2147483647.0;

// Interleaved stereo int32: a few partials with a slow tremolo and some noise, so the
// data never repeats across blocks.
inline std::vector<std::int32_t> music_like(std::uint32_t rate, double seconds,
                                            unsigned seed = 1) {
  std::mt19937 gen(seed);
  std::normal_distribution<double> noise(0.0, 0.01);
  const auto frames = static_cast<std::size_t>(rate * seconds);
  std::vector<std::int32_t> s(frames * 2);
  const double partials[] = {110.0, 220.5, 331.0, 440.0, 880.3, 1760.9, 3520.1, 7040.7};
  for (std::size_t f = 0; f < frames; ++f) {
    const double t = static_cast<double>(f) / rate;
    double v = 0.0;
    for (std::size_t p = 0; p < std::size(partials); ++p)
      v += std::sin(2.0 * std::numbers::pi * partials[p] * t + p) / (p + 2.0);
    v *= 0.35 * (1.0 + 0.3 * std::sin(2.0 * std::numbers::pi * 0.7 * t));
    s[2 * f] = static_cast<std::int32_t>((v + noise(gen)) * 0.9 * kFullScale);
    s[2 * f + 1] = static_cast<std::int32_t>((0.8 * v + noise(gen)) * 0.9 * kFullScale);
  }
  return s;
}

// Interleaved stereo int32 sine, the same on both channels.
inline std::vector<std::int32_t> stereo_sine(double hz, double amplitude, std::uint32_t rate,
                                             double seconds) {
  const auto frames = static_cast<std::size_t>(rate * seconds);
  std::vector<std::int32_t> s(frames * 2);
  for (std::size_t f = 0; f < frames; ++f) {
    const double v = amplitude * std::sin(2.0 * std::numbers::pi * hz * f / rate);
    s[2 * f] = s[2 * f + 1] = static_cast<std::int32_t>(std::lround(v * kFullScale));
  }
  return s;
}

// THD+N of a converted sine in dB: what a least-squares fit of the known frequency
// leaves, relative to the fitted sine, over the left channel with `skip_s` seconds cut
// from both ends (start-up and tail).
inline double thd_n_db(const std::vector<std::int32_t>& interleaved, double hz, double rate,
                       double skip_s = 0.2) {
  const auto skip = static_cast<std::size_t>(skip_s * rate);
  std::vector<double> x;
  for (std::size_t i = 0; i < interleaved.size(); i += 2) x.push_back(interleaved[i] / kFullScale);
  if (x.size() <= 2 * skip + 16) return NAN;
  x = std::vector<double>(x.begin() + skip, x.end() - skip);
  double ss = 0, sc = 0, cc = 0, xs = 0, xc = 0;
  for (std::size_t n = 0; n < x.size(); ++n) {
    const double w = 2.0 * std::numbers::pi * hz * static_cast<double>(n + skip) / rate;
    const double s = std::sin(w), c = std::cos(w);
    ss += s * s; sc += s * c; cc += c * c; xs += x[n] * s; xc += x[n] * c;
  }
  const double det = ss * cc - sc * sc;
  const double a = (xs * cc - xc * sc) / det;
  const double b = (xc * ss - xs * sc) / det;
  double residual = 0;
  for (std::size_t n = 0; n < x.size(); ++n) {
    const double w = 2.0 * std::numbers::pi * hz * static_cast<double>(n + skip) / rate;
    const double e = x[n] - a * std::sin(w) - b * std::cos(w);
    residual += e * e;
  }
  const double sine_rms = std::hypot(a, b) / std::sqrt(2.0);
  return 20.0 * std::log10(std::sqrt(residual / x.size()) / sine_rms);
}

// Prints as the console reporter does and keeps the counters of every run by name: of
// the median when the benchmark runs repeatedly (the machine may be shared, and the
// median shrugs off a disturbed repetition), else of the single run.
class KeepingReporter : public benchmark::ConsoleReporter {
 public:
  // Colour only on a terminal, so a saved run reads cleanly.
  KeepingReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      if (run.error_occurred) continue;
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
      auto& kept = counters_[run.run_name.function_name];
      for (const auto& [name, counter] : run.counters) kept[name] = counter.value;
      kept["real_time_ns"] = run.GetAdjustedRealTime();
    }
  }
  // By the registered name (without the min_time and other suffixes); NaN when the run
  // or the counter is missing.
  double get(const std::string& run, const std::string& counter) const {
    auto r = counters_.find(run);
    if (r == counters_.end()) return NAN;
    auto c = r->second.find(counter);
    return c == r->second.end() ? NAN : c->second;
  }

 private:
  std::map<std::string, std::map<std::string, double>> counters_;
};

// Peak resident memory of this process so far, in MiB (from /proc/self/status).
inline double peak_rss_mib() {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return NAN;
  char line[256];
  double kib = NAN;
  while (std::fgets(line, sizeof line, f))
    if (std::sscanf(line, "VmHWM: %lf kB", &kib) == 1) break;
  std::fclose(f);
  return kib / 1024.0;
}

// The body of a benchmark program: the system's lines silenced, the benchmarks run with
// their console output kept, then `summary` prints the ratios from what they reported.
inline int run_benchmarks(int argc, char** argv, const std::function<void(KeepingReporter&)>& summary) {
  log::set_sink(std::make_shared<QuietSink>());
  benchmark::Initialize(&argc, argv);
  KeepingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  summary(reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace lumirel::bench
