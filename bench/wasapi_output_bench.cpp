// The output path per block (hand-over through the queue of 8, the output thread's
// padding query and its one copy into the device buffer) against the bare copy of the
// same block into a device buffer. The device here takes everything at once, so the
// figure is the path's own cost, not the playback rate.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "audio/wasapi_output.h"
#include "bench_support.h"
#include "platform/threads/clock.h"

namespace lumirel::bench {
namespace {

constexpr std::uint32_t kRate = 192000;
constexpr std::size_t kDeviceSamples = 1 << 20;
constexpr std::size_t kBlockFrames[] = {512, 4096};

// A device that plays whatever it is given at once: padding is always 0.
struct NullDevice : SoundDeviceProvider {
  std::vector<std::int32_t> buffer = std::vector<std::int32_t>(kDeviceSamples);
  std::atomic<std::uint64_t> frames{0};

  struct Render : RenderClient {
    NullDevice& d;
    std::size_t at = 0;
    explicit Render(NullDevice& dev) : d(dev) {}
    Result<void> write_frames(std::span<const std::int32_t> samples, std::uint32_t n) override {
      if (at + samples.size() > d.buffer.size()) at = 0;
      std::memcpy(d.buffer.data() + at, samples.data(), samples.size_bytes());
      at += samples.size();
      d.frames.fetch_add(n, std::memory_order_release);
      return ok();
    }
  };
  struct Client : AudioClient {
    NullDevice& d;
    explicit Client(NullDevice& dev) : d(dev) {}
    Result<void> initialize(const StreamParams&) override { return ok(); }
    Result<std::uint32_t> buffer_size_frames() override { return std::uint32_t{kRate * 5}; }
    Result<std::uint32_t> current_padding_frames() override { return std::uint32_t{0}; }
    Result<std::unique_ptr<RenderClient>> render_client() override {
      return std::unique_ptr<RenderClient>(std::make_unique<Render>(d));
    }
    Result<void> start() override { return ok(); }
    Result<void> stop() override { return ok(); }
  };
  struct Endpoint : AudioEndpoint {
    NullDevice& d;
    explicit Endpoint(NullDevice& dev) : d(dev) {}
    Result<std::unique_ptr<AudioClient>> activate() override {
      return std::unique_ptr<AudioClient>(std::make_unique<Client>(d));
    }
  };
  Result<std::unique_ptr<AudioEndpoint>> default_render_endpoint() override {
    return std::unique_ptr<AudioEndpoint>(std::make_unique<Endpoint>(*this));
  }
  void request_time_critical_priority() override {}
};

void set_rates(benchmark::State& state, std::size_t frames) {
  const double total = static_cast<double>(frames) * static_cast<double>(state.iterations());
  state.counters["frames/s"] = benchmark::Counter(total, benchmark::Counter::kIsRate);
  state.counters["x_realtime"] = benchmark::Counter(total / kRate, benchmark::Counter::kIsRate);
}

// The reference: a producer's fresh block, copied once into a device buffer.
void BM_CopyBlock(benchmark::State& state, std::size_t frames) {
  const auto source = music_like(kRate, static_cast<double>(frames) / kRate);
  std::vector<std::int32_t> device(kDeviceSamples);
  std::size_t at = 0;
  for (auto _ : state) {
    AudioChunk block{source, 2};
    if (at + block.samples.size() > device.size()) at = 0;
    std::memcpy(device.data() + at, block.samples.data(), block.samples.size() * sizeof(std::int32_t));
    at += block.samples.size();
    benchmark::DoNotOptimize(device.data());
  }
  set_rates(state, frames);
}

void BM_OutputPath(benchmark::State& state, std::size_t frames) {
  const auto source = music_like(kRate, static_cast<double>(frames) / kRate);
  NullDevice device;
  ManualClock clock;  // the final drain then takes no time
  auto started = start_wasapi_output(kRate, false, device, clock);
  if (!started.ok()) return state.SkipWithError(started.error().c_str());
  WasapiOutput out = std::move(started).value();
  ChunkSender tx = take_chunk_sender(out);
  std::uint64_t sent = 0;
  for (auto _ : state) {
    if (!tx.send(AudioChunk{source, 2}).ok()) return state.SkipWithError("the output thread ended");
    sent += frames;
  }
  // At most eight blocks are still on their way; they are not timed.
  while (device.frames.load(std::memory_order_acquire) < sent) std::this_thread::yield();
  { ChunkSender done = std::move(tx); }
  stop_wasapi_output(std::move(out));
  set_rates(state, frames);
}

void register_all() {
  for (std::size_t frames : kBlockFrames) {
    const std::string suffix = "/" + std::to_string(frames);
    benchmark::RegisterBenchmark(("BM_CopyBlock" + suffix).c_str(), BM_CopyBlock, frames)->UseRealTime();
    benchmark::RegisterBenchmark(("BM_OutputPath" + suffix).c_str(), BM_OutputPath, frames)->UseRealTime();
  }
}

void print_summary(const KeepingReporter& reporter) {
  std::printf("\nOutput path against a bare block copy, stereo int32 at %u Hz\n", kRate);
  std::printf("  %-8s %16s %16s %12s %14s\n", "frames", "copy x_realtime", "path x_realtime", "path/copy",
              "time path/copy");
  for (std::size_t frames : kBlockFrames) {
    const std::string suffix = "/" + std::to_string(frames);
    const double copy = reporter.get("BM_CopyBlock" + suffix, "x_realtime");
    const double path = reporter.get("BM_OutputPath" + suffix, "x_realtime");
    std::printf("  %-8zu %16.0f %16.0f %12.3f %13.1fx\n", frames, copy, path, path / copy, copy / path);
  }
}

}  // namespace
}  // namespace lumirel::bench

int main(int argc, char** argv) {
  lumirel::bench::register_all();
  return lumirel::bench::run_benchmarks(argc, argv, lumirel::bench::print_summary);
}
