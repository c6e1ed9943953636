// Where the retuning still lands on its target, and how fast it runs, from six octaves
// down to six octaves up, at 44.1 and 192 kHz: the figures behind the pitch shifter's
// two-octave bound. SoundTouch is set up as the pitch shifter sets it up, but driven
// directly, since the shifter refuses the shifts beyond its bound. Reference: the same
// at +13.3 cents, the catalogue's everyday shift from 428.7 to 432 Hz.
//
// Per run: 2 s of a sine, fed in blocks of 4,096 frames, flushed, and measured by its
// zero crossings over the middle half. "A4 in" feeds 440 Hz (the output should be
// 440 × ratio); "A4 out" feeds 440 / ratio, where that is below 0.45 × the rate (the
// output should be 440 Hz), so that a miss of a low output is told apart from a miss of
// the shift. Far beyond the range SoundTouch crashed (ratio 1/430,000) or never ended
// (2,300); those are not run.

#include <SoundTouch.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

#include "bench_support.h"
#include "pitch/pitch_shifter.h"

namespace lumirel::bench {
namespace {

constexpr double kSeconds = 2.0;
constexpr std::size_t kBlockFrames = 4096;
constexpr double kA4 = 440.0;
constexpr double kEverydayCents = 13.3;
constexpr int kOctaves = 6;
constexpr std::uint32_t kRates[] = {44100, 192000};

std::vector<float> sine(double hz, std::uint32_t rate) {
  const auto frames = static_cast<std::size_t>(kSeconds * rate);
  std::vector<float> s(2 * frames);
  for (std::size_t f = 0; f < frames; ++f)
    s[2 * f] = s[2 * f + 1] = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * hz * f / rate));
  return s;
}

std::vector<float> shift(const std::vector<float>& in, double ratio, std::uint32_t rate) {
  soundtouch::SoundTouch st;
  st.setChannels(2);
  st.setSampleRate(rate);
  st.setPitch(ratio);
  st.setSetting(SETTING_USE_AA_FILTER, 1);
  st.setSetting(SETTING_AA_FILTER_LENGTH, 64);
  st.setSetting(SETTING_USE_QUICKSEEK, 0);
  std::vector<float> out;
  out.reserve(in.size() + 65536);
  std::vector<float> buffer(2 * PitchShifter::kReceiveFrames);
  auto drain = [&] {
    while (unsigned n = st.receiveSamples(buffer.data(), PitchShifter::kReceiveFrames))
      out.insert(out.end(), buffer.begin(), buffer.begin() + 2 * n);
  };
  const std::size_t frames = in.size() / 2;
  for (std::size_t at = 0; at < frames; at += kBlockFrames) {
    st.putSamples(in.data() + 2 * at, static_cast<unsigned>(std::min(kBlockFrames, frames - at)));
    drain();
  }
  st.flush();
  drain();
  return out;
}

// The left channel's frequency over the middle half, from its rising zero crossings.
double measured_hz(const std::vector<float>& s, std::uint32_t rate) {
  const std::size_t frames = s.size() / 2;
  double first = -1, last = -1;
  int cycles = -1;
  for (std::size_t f = frames / 4 + 1; f < 3 * frames / 4; ++f) {
    const double a = s[2 * (f - 1)], b = s[2 * f];
    if (a < 0 && b >= 0) {
      const double t = (f - 1) + a / (a - b);
      if (first < 0) first = t;
      last = t;
      ++cycles;
    }
  }
  return cycles < 2 ? NAN : cycles * rate / (last - first);
}

double error_cents(double measured, double wanted) { return 1200.0 * std::log2(measured / wanted); }

void BM_Shift(benchmark::State& state, double cents, std::uint32_t rate) {
  const double ratio = std::exp2(cents / 1200.0);
  const std::vector<float> a4_in = sine(kA4, rate);
  const bool out_fits = kA4 / ratio < 0.45 * rate;
  const std::vector<float> a4_out = out_fits ? sine(kA4 / ratio, rate) : std::vector<float>();
  std::vector<float> out;
  for (auto _ : state) {
    out = shift(a4_in, ratio, rate);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["x_realtime"] = benchmark::Counter(kSeconds * state.iterations(), benchmark::Counter::kIsRate);
  state.counters["err_a4_in_cents"] = error_cents(measured_hz(out, rate), kA4 * ratio);
  state.counters["err_a4_out_cents"] = out_fits ? error_cents(measured_hz(shift(a4_out, ratio, rate), rate), kA4) : NAN;
  state.counters["length_ratio"] = static_cast<double>(out.size()) / a4_in.size();
}

std::string run_name(double cents, std::uint32_t rate) {
  char name[64];
  std::snprintf(name, sizeof name, "BM_Shift/%+.1f_cents/%u", cents, rate);
  return name;
}

}  // namespace
}  // namespace lumirel::bench

int main(int argc, char** argv) {
  using namespace lumirel::bench;
  std::vector<double> shifts;
  for (int octave = -kOctaves; octave <= kOctaves; ++octave) shifts.push_back(1200.0 * octave);
  for (std::uint32_t rate : kRates) {
    for (double cents : shifts) {
      benchmark::RegisterBenchmark(run_name(cents, rate).c_str(), [cents, rate](benchmark::State& s) { BM_Shift(s, cents, rate); })
          ->Unit(benchmark::kMillisecond)
          ->Iterations(1);
    }
    benchmark::RegisterBenchmark(run_name(kEverydayCents, rate).c_str(),
                                 [rate](benchmark::State& s) { BM_Shift(s, kEverydayCents, rate); })
        ->Unit(benchmark::kMillisecond)
        ->Repetitions(3)
        ->ReportAggregatesOnly(true);
  }
  return run_benchmarks(argc, argv, [&](KeepingReporter& reporter) {
    for (std::uint32_t rate : kRates) {
      const double everyday = reporter.get(run_name(kEverydayCents, rate), "x_realtime");
      std::printf("\nRetuning a sine at %u Hz stereo (bound: %.0f cents either way)\n", rate,
                  lumirel::PitchShifter::kMaxShiftCents);
      std::printf("  %9s %9s %12s %13s %12s %15s  %s\n", "cents", "ratio", "A4 in, ¢", "A4 out, ¢", "× real time",
                  "vs +13.3 cents", "");
      for (double cents : shifts) {
        const std::string name = run_name(cents, rate);
        const double speed = reporter.get(name, "x_realtime");
        std::printf("  %+9.0f %9.4f %+12.2f %+13.2f %11.1f× %14.3f×  %s\n", cents, std::exp2(cents / 1200.0),
                    reporter.get(name, "err_a4_in_cents"), reporter.get(name, "err_a4_out_cents"), speed,
                    speed / everyday,
                    std::fabs(cents) <= lumirel::PitchShifter::kMaxShiftCents ? "served" : "refused");
      }
      std::printf("  %+9.1f %9.4f %+12.2f %+13.2f %11.1f× %14.3f×  reference\n", kEverydayCents,
                  std::exp2(kEverydayCents / 1200.0), reporter.get(run_name(kEverydayCents, rate), "err_a4_in_cents"),
                  reporter.get(run_name(kEverydayCents, rate), "err_a4_out_cents"), everyday, 1.0);
    }
  });
}
