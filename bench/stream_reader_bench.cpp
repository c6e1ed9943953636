// The live-stream ring: body chunks pushed and decoder reads taken, on one thread so
// only the copying and the lock are measured, against a double-ended byte queue doing
// the same drop-oldest push and front read, and against a bare memcpy of the bytes.
// Two regimes: the reader keeping up (the ring stays short) and the reader gone (every
// push first drops as many old bytes from a full ring).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <vector>

#include "bench_support.h"
#include "stream/reader.h"

namespace lumirel::bench {
namespace {

constexpr std::size_t kChunk = 16 * 1024;  // a body chunk
constexpr std::size_t kRead = 64 * 1024;   // the decoder's read buffer
constexpr std::size_t kBytesPerPass = 4 * 1024 * 1024;

std::vector<std::uint8_t> chunk_bytes() {
  std::vector<std::uint8_t> c(kChunk);
  for (std::size_t i = 0; i < c.size(); ++i) c[i] = static_cast<std::uint8_t>(i * 37);
  return c;
}

// The queue form: push_back of the chunk after erasing the overflow from the front.
struct DequeRing {
  std::deque<std::uint8_t> bytes;
  void push(const std::vector<std::uint8_t>& chunk) {
    if (bytes.size() + chunk.size() > kStreamBufferCapacity)
      bytes.erase(bytes.begin(), bytes.begin() + (bytes.size() + chunk.size() - kStreamBufferCapacity));
    bytes.insert(bytes.end(), chunk.begin(), chunk.end());
  }
  std::size_t read(std::vector<std::uint8_t>& dst) {
    const std::size_t n = std::min(bytes.size(), dst.size());
    std::copy_n(bytes.begin(), n, dst.begin());
    bytes.erase(bytes.begin(), bytes.begin() + n);
    return n;
  }
};

void set_bytes(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytesPerPass));
}

void BM_ring_keeping_up(benchmark::State& state) {
  const auto chunk = chunk_bytes();
  std::vector<std::uint8_t> dst(kRead);
  StreamReader reader = new_stream_reader();
  for (auto _ : state) {
    for (std::size_t sent = 0; sent < kBytesPerPass; sent += kChunk) {
      push_stream_bytes(reader, chunk);
      if ((sent / kChunk) % 4 == 3) benchmark::DoNotOptimize(read_stream(reader, dst));
    }
  }
  set_bytes(state);
}

void BM_deque_keeping_up(benchmark::State& state) {
  const auto chunk = chunk_bytes();
  std::vector<std::uint8_t> dst(kRead);
  DequeRing ring;
  for (auto _ : state) {
    for (std::size_t sent = 0; sent < kBytesPerPass; sent += kChunk) {
      ring.push(chunk);
      if ((sent / kChunk) % 4 == 3) benchmark::DoNotOptimize(ring.read(dst));
    }
  }
  set_bytes(state);
}

void BM_memcpy_keeping_up(benchmark::State& state) {
  const auto chunk = chunk_bytes();
  std::vector<std::uint8_t> staging(kRead), dst(kRead);
  for (auto _ : state) {
    for (std::size_t sent = 0; sent < kBytesPerPass; sent += kChunk) {
      std::memcpy(staging.data() + sent % kRead, chunk.data(), kChunk);
      if ((sent / kChunk) % 4 == 3) std::memcpy(dst.data(), staging.data(), kRead);
      benchmark::DoNotOptimize(dst.data());
    }
  }
  set_bytes(state);
}

void BM_ring_full(benchmark::State& state) {
  const auto chunk = chunk_bytes();
  StreamReader reader = new_stream_reader();
  for (std::size_t sent = 0; sent < kStreamBufferCapacity; sent += kChunk) push_stream_bytes(reader, chunk);
  for (auto _ : state) {
    for (std::size_t sent = 0; sent < kBytesPerPass; sent += kChunk) push_stream_bytes(reader, chunk);
  }
  set_bytes(state);
}

void BM_deque_full(benchmark::State& state) {
  const auto chunk = chunk_bytes();
  DequeRing ring;
  for (std::size_t sent = 0; sent < kStreamBufferCapacity; sent += kChunk) ring.push(chunk);
  for (auto _ : state) {
    for (std::size_t sent = 0; sent < kBytesPerPass; sent += kChunk) ring.push(chunk);
  }
  set_bytes(state);
}

BENCHMARK(BM_ring_keeping_up)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_deque_keeping_up)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_memcpy_keeping_up)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ring_full)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_deque_full)->Unit(benchmark::kMicrosecond);

void print_summary(const KeepingReporter& r) {
  auto t = [&](const char* name) { return r.get(name, "real_time_ns"); };
  std::printf("\nLive-stream ring, %zu KiB chunks pushed (times per 4 MiB, same unit)\n", kChunk / 1024);
  std::printf("  %-12s %12s %12s %12s %14s %14s\n", "regime", "ring", "deque", "memcpy", "deque/ring",
              "ring/memcpy");
  std::printf("  %-12s %12.1f %12.1f %12.1f %13.2fx %13.2fx\n", "keeping up", t("BM_ring_keeping_up"),
              t("BM_deque_keeping_up"), t("BM_memcpy_keeping_up"), t("BM_deque_keeping_up") / t("BM_ring_keeping_up"),
              t("BM_ring_keeping_up") / t("BM_memcpy_keeping_up"));
  std::printf("  %-12s %12.1f %12.1f %12s %13.2fx %14s\n", "full, drops", t("BM_ring_full"), t("BM_deque_full"), "-",
              t("BM_deque_full") / t("BM_ring_full"), "-");
  std::printf("  peak resident memory: %.0f MiB\n", peak_rss_mib());
}

}  // namespace
}  // namespace lumirel::bench

int main(int argc, char** argv) {
  return lumirel::bench::run_benchmarks(argc, argv, lumirel::bench::print_summary);
}
