// The whole per-block chain as the decode threads run it on 60 s of decoded 44.1 kHz
// stereo: conversion to int32, the pitch shift by +13.3 cents, widening (a no-op for
// stereo), conversion to 192 kHz and the Schumann pulses, beside
//
//   sox in.wav -r 192000 out.wav pitch 13.3 rate -v
//
// on the same samples. Three runs:
//   BM_Chain/in_process   the chain on decoded buffers held in memory, with the peak
//                         heap the chain itself allocates (this binary counts new/delete);
//   BM_Chain/retune_wav   the retune_wav tool as a process, WAV file in, WAV file out;
//   BM_Chain/sox          the sox command above as a process.
// The processes are timed by the wall clock and their peak resident memory read from
// wait4, so the last two compare like with like (sox writes 16-bit, retune_wav 32-bit).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "audio/sample_conversion.h"
#include "audio/sinc_resampler.h"
#include "bench_support.h"
#include "pitch/pitch_shifter.h"
#include "schumann/schumann_generator.h"
#include "schumann/schumann_switch.h"

extern char** environ;

namespace {

std::atomic<std::size_t> g_heap_live{0};
std::atomic<std::size_t> g_heap_peak{0};

void count_allocation(void* p) {
  const std::size_t live = g_heap_live.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
  std::size_t peak = g_heap_peak.load();
  while (live > peak && !g_heap_peak.compare_exchange_weak(peak, live)) {
  }
}

void* counted_new(std::size_t n) {
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  count_allocation(p);
  return p;
}

void counted_delete(void* p) noexcept {
  if (!p) return;
  g_heap_live.fetch_sub(malloc_usable_size(p));
  std::free(p);
}

}  // namespace

void* operator new(std::size_t n) { return counted_new(n); }
void* operator new[](std::size_t n) { return counted_new(n); }
void operator delete(void* p) noexcept { counted_delete(p); }
void operator delete[](void* p) noexcept { counted_delete(p); }
void operator delete(void* p, std::size_t) noexcept { counted_delete(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_delete(p); }

namespace lumirel::bench {
namespace {

constexpr std::uint32_t kRate = 44100;
constexpr std::uint32_t kDeviceRate = 192000;
constexpr double kSeconds = 60.0;
constexpr double kCents = 13.3;
// FLAC and most decoders hand out buffers of a few thousand frames.
constexpr std::size_t kDecodedFrames = 4096;

// The decoded audio: 16-bit stereo, as a CD rip decodes.
const std::vector<std::int16_t>& decoded() {
  static const std::vector<std::int16_t> samples = [] {
    const auto wide = music_like(kRate, kSeconds, 7);
    std::vector<std::int16_t> s(wide.size());
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<std::int16_t>(wide[i] >> 16);
    return s;
  }();
  return samples;
}

std::filesystem::path work_dir() {
  static const std::filesystem::path dir = [] {
    auto d = std::filesystem::temp_directory_path() / "lumirel_retune_chain_bench";
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir;
}

// The same samples as a 16-bit WAV for the two processes; empty when it cannot be written.
const std::filesystem::path& input_wav() {
  static const std::filesystem::path path = [] {
    const auto p = work_dir() / "in.wav";
    const auto& s = decoded();
    std::FILE* f = std::fopen(p.c_str(), "wb");
    if (!f) return std::filesystem::path();
    const auto put32 = [](std::uint8_t* d, std::uint32_t v) {
      for (int i = 0; i < 4; ++i) d[i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    const auto data = static_cast<std::uint32_t>(s.size() * 2);
    std::uint8_t h[44] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                          16, 0, 0, 0, 1, 0, 2, 0};
    put32(h + 4, 36 + data);
    put32(h + 24, kRate);
    put32(h + 28, kRate * 4);
    h[32] = 4;
    h[34] = 16;
    std::memcpy(h + 36, "data", 4);
    put32(h + 40, data);
    const bool ok = std::fwrite(h, 1, sizeof h, f) == sizeof h &&
                    std::fwrite(s.data(), 2, s.size(), f) == s.size();
    std::fclose(f);
    return ok ? p : std::filesystem::path();
  }();
  return path;
}

void BM_Chain_in_process(benchmark::State& state) {
  if (!is_schumann_enabled()) flip_schumann_enabled();  // so the pulses are mixed
  const auto& in = decoded();
  std::size_t peak_heap = 0;
  for (auto _ : state) {
    const std::size_t heap_before = g_heap_live.load();
    g_heap_peak.store(heap_before);
    auto shifter = create_pitch_shifter(kCents, 2, kRate);
    auto resampler = create_resampler(kRate, kDeviceRate, 2);
    if (!shifter || !resampler) return state.SkipWithError("the chain could not be set up");
    SchumannGenerator pulses = create_schumann_generator(kDeviceRate, 2, 0);
    std::size_t sent_frames = 0;
    const auto after_shift = [&](std::vector<std::int32_t> shifted, bool last) {
      std::vector<std::int32_t> block = resample_samples(*resampler, shifted);
      if (last) {
        auto tail = flush_resampler(*resampler);
        block.insert(block.end(), tail.begin(), tail.end());
      }
      mix_schumann_pulses(pulses, block);
      sent_frames += block.size() / 2;
      benchmark::DoNotOptimize(block.data());
    };
    for (std::size_t i = 0; i < in.size(); i += 2 * kDecodedFrames) {
      const std::size_t frames = std::min(kDecodedFrames, (in.size() - i) / 2);
      const std::uint8_t* plane = reinterpret_cast<const std::uint8_t*>(in.data() + i);
      SampleBufferView view{.format = SampleFormat::s16,
                            .planar = false,
                            .channels = 2,
                            .frames = frames,
                            .planes = std::span(&plane, 1),
                            .sample_rate = 0,
                            .roles = {}};
      auto samples = convert_buffer_to_i32(view);
      if (!samples) return state.SkipWithError(samples.error().c_str());
      after_shift(shift_pitch(*shifter, *samples), false);
    }
    after_shift(flush_pitch_shifter(*shifter), true);
    benchmark::DoNotOptimize(sent_frames);
    peak_heap = std::max(peak_heap, g_heap_peak.load() - heap_before);
  }
  state.counters["x_realtime"] =
      benchmark::Counter(kSeconds * state.iterations(), benchmark::Counter::kIsRate);
  state.counters["peak_MiB"] = static_cast<double>(peak_heap) / (1024.0 * 1024.0);
}

// Runs argv as a child process; its wall time and peak resident memory.
struct ChildRun {
  bool ok = false;
  double seconds = 0.0;
  double max_rss_mib = 0.0;
};

ChildRun run_child(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Their progress and warnings would interleave with the tables.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return {};
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return {};
  const auto end = std::chrono::steady_clock::now();
  ChildRun run;
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  run.seconds = std::chrono::duration<double>(end - start).count();
  run.max_rss_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;  // kB on Linux
  return run;
}

void run_process(benchmark::State& state, const std::vector<std::string>& args) {
  if (input_wav().empty()) return state.SkipWithError("the input WAV could not be written");
  double max_rss = 0.0;
  for (auto _ : state) {
    const ChildRun run = run_child(args);
    if (!run.ok) return state.SkipWithError(("could not run " + args[0]).c_str());
    state.SetIterationTime(run.seconds);
    max_rss = std::max(max_rss, run.max_rss_mib);
  }
  state.counters["x_realtime"] =
      benchmark::Counter(kSeconds * state.iterations(), benchmark::Counter::kIsRate);
  state.counters["peak_MiB"] = max_rss;
}

void BM_Chain_retune_wav(benchmark::State& state) {
  const std::string tool = std::string(LUMIREL_BINARY_DIR) + "/retune_wav";
  if (!std::filesystem::exists(tool)) return state.SkipWithError("retune_wav is not built");
  run_process(state, {tool, input_wav().string(), (work_dir() / "out_retune.wav").string(),
                      "--cents", "13.3", "--rate", "192000", "--schumann"});
}

void BM_Chain_sox(benchmark::State& state) {
  run_process(state, {"sox", input_wav().string(), "-r", "192000",
                      (work_dir() / "out_sox.wav").string(), "pitch", "13.3", "rate", "-v"});
}

BENCHMARK(BM_Chain_in_process)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Chain_retune_wav)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
BENCHMARK(BM_Chain_sox)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

}  // namespace
}  // namespace lumirel::bench

int main(int argc, char** argv) {
  using namespace lumirel::bench;
  lumirel::log::set_sink(std::make_shared<QuietSink>());
  benchmark::Initialize(&argc, argv);
  KeepingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double sox = reporter.get("BM_Chain_sox", "x_realtime");
  std::printf("\nRetune chain, 60 s of 44.1 kHz stereo → +13.3 cents → 192 kHz\n");
  std::printf("  %-34s %12s %10s %9s\n", "run", "× real time", "peak MiB", "vs sox");
  const std::pair<const char*, const char*> rows[] = {
      {"chain in process (peak: its heap)", "BM_Chain_in_process"},
      {"retune_wav process (peak: RSS)", "BM_Chain_retune_wav"},
      {"sox process (peak: RSS)", "BM_Chain_sox"},
  };
  for (const auto& [label, name] : rows) {
    const double x = reporter.get(name, "x_realtime");
    std::printf("  %-34s %10.1f× %10.1f %8.2f×\n", label, x, reporter.get(name, "peak_MiB"), x / sox);
  }
  benchmark::Shutdown();
  return 0;
}
