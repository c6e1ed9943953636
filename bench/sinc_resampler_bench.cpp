// Throughput of the sample-rate converter against libsoxr and libsamplerate on the same
// input, each with the THD+N it reaches on a 1 kHz sine, so speed is compared at a known
// quality. Every engine converts 10 s of stereo int32 in calls of 4,096 frames, with
// int32 at both ends (libsamplerate's conversions to and from float are counted).

#include <benchmark/benchmark.h>
#include <samplerate.h>
#include <soxr.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/sinc_resampler.h"
#include "bench_support.h"

namespace lumirel::bench {
namespace {

// Each timed pass converts this much audio; x_realtime is kSeconds times iterations per second of
// wall time.
constexpr double kSeconds = 10.0;
// 4,096 frames is 8,192 interleaved samples per feed call.
constexpr std::size_t kCallFrames = 4096;

// One stream conversion: feed interleaved stereo int32, then finish.
class Engine {
 public:
  virtual ~Engine() = default;
  // Output is appended to out, never cleared here, so one vector collects the whole stream across
  // feed and finish calls.
  virtual void feed(std::span<const std::int32_t> in, std::vector<std::int32_t>& out) = 0;
  virtual void finish(std::vector<std::int32_t>& out) = 0;
};

class OursEngine : public Engine {
 public:
  OursEngine(std::uint32_t from, std::uint32_t to,
             std::optional<SincConverter::VectorPath> path)
      : resampler_(std::move(Resampler::create(from, to, 2, path)).value()) {}
  void feed(std::span<const std::int32_t> in, std::vector<std::int32_t>& out) override {
    resampler_.process(in, out);
  }
  void finish(std::vector<std::int32_t>& out) override { resampler_.flush(out); }

 private:
  Resampler resampler_;
};

class SoxrEngine : public Engine {
 public:
  SoxrEngine(std::uint32_t from, std::uint32_t to, unsigned long quality)
      : ratio_(static_cast<double>(to) / from) {
    const soxr_io_spec_t io = soxr_io_spec(SOXR_INT32_I, SOXR_INT32_I);
    const soxr_quality_spec_t q = soxr_quality_spec(quality, 0);
    const soxr_runtime_spec_t rt = soxr_runtime_spec(1);  // one thread, as ours
    soxr_error_t error = nullptr;
    soxr_ = soxr_create(from, to, 2, &error, &io, &q, &rt);
    // The scratch buffer holds one call's output with slack: at 44,100 → 192,000 the ratio is
    // about 4.354, so 4096 × 4.354 + 1024 truncates to 18,856 frames, 37,712 samples.
    buffer_.resize(2 * static_cast<std::size_t>(kCallFrames * ratio_ + 1024));
  }
  ~SoxrEngine() override { soxr_delete(soxr_); }
  bool ok() const { return soxr_ != nullptr; }
  void feed(std::span<const std::int32_t> in, std::vector<std::int32_t>& out) override {
    std::size_t frames = in.size() / 2;
    const std::int32_t* p = in.data();
    // soxr_process may take only part of the input when the scratch buffer fills, so the loop
    // feeds the remainder until every frame is used.
    while (frames > 0) {
      std::size_t used = 0, made = 0;
      soxr_process(soxr_, p, frames, &used, buffer_.data(), buffer_.size() / 2, &made);
      out.insert(out.end(), buffer_.begin(), buffer_.begin() + 2 * made);
      p += 2 * used;
      frames -= used;
      // With no input used and no output made, the loop stops instead of spinning.
      if (used == 0 && made == 0) break;
    }
  }
  // A null input tells soxr the stream has ended; the loop drains the remaining output until a
  // call makes none.
  void finish(std::vector<std::int32_t>& out) override {
    for (;;) {
      std::size_t made = 0;
      soxr_process(soxr_, nullptr, 0, nullptr, buffer_.data(), buffer_.size() / 2, &made);
      if (made == 0) break;
      out.insert(out.end(), buffer_.begin(), buffer_.begin() + 2 * made);
    }
  }

 private:
  double ratio_;
  soxr_t soxr_ = nullptr;
  std::vector<std::int32_t> buffer_;
};

class SamplerateEngine : public Engine {
 public:
  SamplerateEngine(std::uint32_t from, std::uint32_t to, int converter)
      : ratio_(static_cast<double>(to) / from) {
    int error = 0;
    state_ = src_new(converter, 2, &error);
    // The float input buffer holds one call: feed expects at most 2 × kCallFrames samples, which
    // convert_all never exceeds.
    in_.resize(2 * kCallFrames);
    out_float_.resize(2 * static_cast<std::size_t>(kCallFrames * ratio_ + 1024));
    out_int_.resize(out_float_.size());
  }
  ~SamplerateEngine() override { src_delete(state_); }
  bool ok() const { return state_ != nullptr; }
  void feed(std::span<const std::int32_t> in, std::vector<std::int32_t>& out) override {
    // The int-to-float conversion happens inside feed, so it is timed with the converter.
    src_int_to_float_array(in.data(), in_.data(), static_cast<int>(in.size()));
    run(in_.data(), static_cast<long>(in.size() / 2), false, out);
  }
  void finish(std::vector<std::int32_t>& out) override { run(in_.data(), 0, true, out); }

 private:
  // Each src_process call consumes input_frames_used frames and generates output_frames_gen; the
  // pointer and count advance by what was used until the input is gone.
  void run(const float* p, long frames, bool end, std::vector<std::int32_t>& out) {
    for (;;) {
      SRC_DATA d{};
      d.data_in = p;
      d.input_frames = frames;
      d.data_out = out_float_.data();
      d.output_frames = static_cast<long>(out_float_.size() / 2);
      d.end_of_input = end ? 1 : 0;
      d.src_ratio = ratio_;
      // On an error the call returns with whatever was already appended.
      if (src_process(state_, &d) != 0) return;
      src_float_to_int_array(out_float_.data(), out_int_.data(),
                             static_cast<int>(2 * d.output_frames_gen));
      out.insert(out.end(), out_int_.begin(), out_int_.begin() + 2 * d.output_frames_gen);
      p += 2 * d.input_frames_used;
      frames -= d.input_frames_used;
      // Mid-stream, the loop ends once the input is used up; at end of input it keeps going until
      // a call generates no more frames, so the tail is drained.
      if (frames == 0 && (!end || d.output_frames_gen == 0)) return;
    }
  }

  double ratio_;
  SRC_STATE* state_ = nullptr;
  std::vector<float> in_;
  std::vector<float> out_float_;
  std::vector<std::int32_t> out_int_;
};

// Copies the input into the output: what any converter costs at the least.
class CopyEngine : public Engine {
 public:
  void feed(std::span<const std::int32_t> in, std::vector<std::int32_t>& out) override {
    out.insert(out.end(), in.begin(), in.end());
  }
  // Nothing is held back, so there is nothing to flush.
  void finish(std::vector<std::int32_t>&) override {}
};

using MakeEngine = std::function<std::unique_ptr<Engine>(std::uint32_t, std::uint32_t)>;

struct EngineKind {
  std::string name;
  MakeEngine make;
};

// Engines in the order the summary prints them; a null result from make means the engine could not
// be set up.
std::vector<EngineKind> engine_kinds() {
  std::vector<EngineKind> kinds;
  kinds.push_back({"ours", [](auto f, auto t) { return std::make_unique<OursEngine>(f, t, std::nullopt); }});
  const auto paths = SincConverter::supported_paths();
  for (auto [path, name] : {std::pair{SincConverter::VectorPath::avx2, "ours_avx2"},
                            std::pair{SincConverter::VectorPath::generic, "ours_generic"}}) {
    // The path equal to the first entry of supported_paths() is skipped; each other listed path
    // gets its own named entry.
    if (path == paths.front()) continue;
    kinds.push_back({name, [path](auto f, auto t) { return std::make_unique<OursEngine>(f, t, path); }});
  }
  // The library state may fail to be created; returning nullptr then lets the benchmark skip
  // instead of running on a null handle.
  kinds.push_back({"soxr_vhq", [](auto f, auto t) -> std::unique_ptr<Engine> {
                     auto e = std::make_unique<SoxrEngine>(f, t, SOXR_VHQ);
                     if (!e->ok()) return nullptr;
                     return e;
                   }});
  kinds.push_back({"soxr_hq", [](auto f, auto t) -> std::unique_ptr<Engine> {
                     auto e = std::make_unique<SoxrEngine>(f, t, SOXR_HQ);
                     if (!e->ok()) return nullptr;
                     return e;
                   }});
  kinds.push_back({"src_sinc_best", [](auto f, auto t) -> std::unique_ptr<Engine> {
                     auto e = std::make_unique<SamplerateEngine>(f, t, SRC_SINC_BEST_QUALITY);
                     if (!e->ok()) return nullptr;
                     return e;
                   }});
  kinds.push_back({"src_sinc_medium", [](auto f, auto t) -> std::unique_ptr<Engine> {
                     auto e = std::make_unique<SamplerateEngine>(f, t, SRC_SINC_MEDIUM_QUALITY);
                     if (!e->ok()) return nullptr;
                     return e;
                   }});
  kinds.push_back({"copy_reference", [](auto, auto) { return std::make_unique<CopyEngine>(); }});
  return kinds;
}

// out is cleared first but keeps its capacity; the input goes in slices of at most 8,192 samples,
// e.g. 10 s of stereo at 44.1 kHz is 882,000 samples, 107 full slices and one of 5,456, then
// finish.
std::vector<std::int32_t> convert_all(Engine& engine, const std::vector<std::int32_t>& in,
                                      std::vector<std::int32_t>& out) {
  out.clear();
  for (std::size_t i = 0; i < in.size(); i += 2 * kCallFrames) {
    const std::size_t n = std::min(2 * kCallFrames, in.size() - i);
    engine.feed(std::span(in).subspan(i, n), out);
  }
  engine.finish(out);
  return out;
}

struct RatePair {
  std::uint32_t from, to;
};
constexpr RatePair kPairs[] = {{44100, 192000}, {48000, 96000}};

std::string run_name(const std::string& engine, RatePair p) {
  return "BM_Resample/" + engine + "/" + std::to_string(p.from) + "_to_" + std::to_string(p.to);
}

void register_all() {
  for (const auto pair : kPairs) {
    // The input is shared by pointer, so every engine's benchmark for this rate pair uses one
    // buffer.
    const auto input = std::make_shared<std::vector<std::int32_t>>(music_like(pair.from, kSeconds));
    for (const auto& kind : engine_kinds()) {
      benchmark::RegisterBenchmark(run_name(kind.name, pair).c_str(),
                                   [pair, input, kind](benchmark::State& state) {
        // A throwaway engine tests that creation works before anything is measured.
        if (!kind.make(pair.from, pair.to)) {
          state.SkipWithError("the engine could not be created");
          return;
        }
        // THD+N is measured once, untimed, on a 1 kHz sine; copy_reference keeps NaN because it
        // does not convert.
        double thdn = NAN;
        if (kind.name != "copy_reference") {
          auto engine = kind.make(pair.from, pair.to);
          std::vector<std::int32_t> out;
          convert_all(*engine, stereo_sine(1000.0, 0.5, pair.from, 2.0), out);
          thdn = thd_n_db(out, 1000.0, pair.to);
        }
        std::vector<std::int32_t> out;
        // Capacity for the whole converted output plus slack, e.g. 441,000 frames × 96/48 for the
        // second pair, so vector growth does not land in the timed loop.
        out.reserve(static_cast<std::size_t>(input->size() * (double(pair.to) / pair.from) + 65536));
        for (auto _ : state) {
          // A fresh engine per pass starts from empty state; creating it is left out of the
          // timing.
          state.PauseTiming();
          auto engine = kind.make(pair.from, pair.to);
          state.ResumeTiming();
          convert_all(*engine, *input, out);
          benchmark::DoNotOptimize(out.data());
        }
        state.counters["x_realtime"] = benchmark::Counter(kSeconds * state.iterations(), benchmark::Counter::kIsRate);
        state.counters["thdn_db"] = thdn;
      })->Unit(benchmark::kMillisecond)->MinTime(0.3)->Repetitions(5)->ReportAggregatesOnly(true);
    }
  }
}

void print_summary(const KeepingReporter& reporter) {
  for (const auto pair : kPairs) {
    // Every row's speed is divided by the "ours" engine's x_realtime for the same rate pair.
    const double ours = reporter.get(run_name("ours", pair), "x_realtime");
    std::printf("\nStereo %u → %u Hz (10 s of audio per pass)\n", pair.from, pair.to);
    std::printf("  %-16s %14s %10s %16s\n", "engine", "× real time", "THD+N dB", "speed vs ours");
    for (const auto& kind : engine_kinds()) {
      const std::string name = run_name(kind.name, pair);
      const double x = reporter.get(name, "x_realtime");
      std::printf("  %-16s %12.0f× %10.1f %15.2f×\n", kind.name.c_str(), x,
                  reporter.get(name, "thdn_db"), x / ours);
    }
  }
}

}  // namespace
}  // namespace lumirel::bench

int main(int argc, char** argv) {
  // The benchmarks are registered at run time with built names, so this must run before the
  // benchmarks are started.
  lumirel::bench::register_all();
  return lumirel::bench::run_benchmarks(argc, argv, lumirel::bench::print_summary);
}
