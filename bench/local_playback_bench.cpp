// CPU cost of playing a 5-minute 44.1 kHz stereo FLAC from 440 to 432 Hz through the
// local start and its real decode loop (decode, shift, convert to 192 kHz, send) into a
// device that takes blocks as fast as they come, beside sox doing the same work (pitch
// shift and very-high-quality rate conversion to 192 kHz, 32-bit output to nowhere) on
// the same file. CPU time counts every thread of the process (or of the child, for sox).

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <thread>

#include "bench_support.h"
#include "local/local_session.h"
#include "pitch/analyzer.h"
#include "platform/sound/sound_device.h"

namespace {

using namespace lumirel;

constexpr int kSeconds = 300;
constexpr double kSourceHz = 440.0;
constexpr double kTargetHz = 432.0;
constexpr std::uint32_t kDeviceRate = 192000;

const std::filesystem::path& fixture() {
  static const std::filesystem::path path = [] {
    auto p = std::filesystem::temp_directory_path() / "lumirel_local_playback_bench.flac";
    if (!std::filesystem::exists(p)) {
      // Tones plus seeded noise: the shifter and the encoder both get real work.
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

// A device that plays instantly: its buffer is always empty, so the output thread never
// waits and the decode loop runs as fast as it can.
class InstantRenderClient : public RenderClient {
 public:
  Result<void> write_frames(std::span<const std::int32_t> samples, std::uint32_t frames) override {
    if (samples.size() != std::size_t(frames) * 2) return fail(device_error_text("The instant device", device_error::kInvalidSize, ""));
    benchmark::DoNotOptimize(samples.data());
    return ok();
  }
};
class InstantClient : public AudioClient {
 public:
  Result<void> initialize(const StreamParams& params) override {
    rate_ = params.format.rate;
    return ok();
  }
  Result<std::uint32_t> buffer_size_frames() override { return rate_ * 5; }
  Result<std::uint32_t> current_padding_frames() override { return 0u; }
  Result<std::unique_ptr<RenderClient>> render_client() override {
    return std::unique_ptr<RenderClient>(std::make_unique<InstantRenderClient>());
  }
  Result<void> start() override { return ok(); }
  Result<void> stop() override { return ok(); }

 private:
  std::uint32_t rate_ = kDeviceRate;
};
class InstantEndpoint : public AudioEndpoint {
 public:
  Result<std::unique_ptr<AudioClient>> activate() override {
    return std::unique_ptr<AudioClient>(std::make_unique<InstantClient>());
  }
};
class InstantDevices : public SoundDeviceProvider {
 public:
  Result<std::unique_ptr<AudioEndpoint>> default_render_endpoint() override {
    return std::unique_ptr<AudioEndpoint>(std::make_unique<InstantEndpoint>());
  }
  void request_time_critical_priority() override {}
};

double cpu_seconds(int who) {
  rusage u{};
  getrusage(who, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void report(benchmark::State& state, double cpu_s, double peak_mib) {
  state.counters["cpu_s"] = cpu_s;
  state.counters["x_realtime_cpu"] = kSeconds / cpu_s;
  state.counters["peak_MiB"] = peak_mib;
}

void BM_LocalPlayback440To432(benchmark::State& state) {
  if (fixture().empty()) {
    state.SkipWithError("ffmpeg could not make the FLAC fixture");
    return;
  }
  InstantDevices devices;
  ManualClock clock;
  double cpu = 0;
  const double rss_before = bench::peak_rss_mib();
  for (auto _ : state) {
    const double before = cpu_seconds(RUSAGE_SELF);
    Result<LocalSession> session = start_local_playback(fixture().string(), kSourceHz, kTargetHz, {devices, clock});
    if (!session.ok()) {
      state.SkipWithError(session.error().c_str());
      return;
    }
    while (!session->control->finished.load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    stop_local_session(std::move(session).value(), clock);
    cpu += cpu_seconds(RUSAGE_SELF) - before;
  }
  report(state, cpu / state.iterations(), bench::peak_rss_mib() - rss_before);
}

void BM_SoxReference(benchmark::State& state) {
  if (fixture().empty() || std::system("command -v sox >/dev/null 2>&1") != 0) {
    state.SkipWithError("sox or the fixture is missing");
    return;
  }
  char cents[32];
  std::snprintf(cents, sizeof cents, "%.4f", cents_between(kSourceHz, kTargetHz));
  const std::string cmd = "sox -V1 -D '" + fixture().string() + "' -t raw -e signed -b 32 -c 2 /dev/null pitch " +
                          cents + " rate -v " + std::to_string(kDeviceRate);
  double cpu = 0;
  for (auto _ : state) {
    const double before = cpu_seconds(RUSAGE_CHILDREN);
    if (std::system(cmd.c_str()) != 0) {
      state.SkipWithError("sox failed");
      return;
    }
    cpu += cpu_seconds(RUSAGE_CHILDREN) - before;
  }
  rusage children{};
  getrusage(RUSAGE_CHILDREN, &children);
  report(state, cpu / state.iterations(), children.ru_maxrss / 1024.0);
}

BENCHMARK(BM_LocalPlayback440To432)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_SoxReference)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::KeepingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double ours = reporter.get("BM_LocalPlayback440To432", "x_realtime_cpu");
  const double sox = reporter.get("BM_SoxReference", "x_realtime_cpu");
  std::cout << "5-min FLAC 440→432 Hz to 192 kHz, x real time per CPU second: lumirel " << ours << ", sox " << sox
            << ", ratio lumirel/sox " << ours / sox << "\n"
            << "peak memory: lumirel +" << reporter.get("BM_LocalPlayback440To432", "peak_MiB") << " MiB, sox "
            << reporter.get("BM_SoxReference", "peak_MiB") << " MiB\n";
  benchmark::Shutdown();
  return 0;
}
