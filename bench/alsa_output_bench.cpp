// The cost of playing in real time through ALSA: our output thread on the ALSA device
// layer against a minimal ALSA writer (blocking writes, the buffer and period sizes
// `aplay` picks) pushing the same rate, format and channel count into the same device.
// Both run in this process one after the other; every thread's CPU time is read from
// /proc/self/task over a fixed interval, so the sound client's own threads (libpulse's
// "threaded-ml" behind ALSA's "default") count with the path that made them. Last, the
// floor the output loop's own polling sets, and the underruns seen while ours played.
//   alsa_output_bench [seconds per run, 15] [ALSA device, default] [shared|exclusive]
#include <alsa/asoundlib.h>
#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "audio/wasapi_output.h"
#include "bench_support.h"
#include "platform/sound/alsa_sound_device.h"
#include "platform/threads/clock.h"
#include "platform/threads/thread.h"

namespace lumirel::bench {
namespace {

constexpr std::uint32_t kRate = 192000;
constexpr std::size_t kBlockFrames = 4096;
// Before the interval: the output fills its device buffer, the sound server settles.
constexpr auto kSettle = std::chrono::seconds(7);

struct ThreadTime {
  std::string name;
  std::uint64_t ns = 0;
};

// Time on a CPU per thread of this process, from schedstat (nanoseconds), else from
// stat's utime + stime (clock ticks).
std::map<int, ThreadTime> thread_times() {
  std::map<int, ThreadTime> out;
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return out;
  const long tick_ns = 1'000'000'000L / sysconf(_SC_CLK_TCK);
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    const int tid = std::atoi(e->d_name);
    const std::string base = std::string("/proc/self/task/") + e->d_name;
    ThreadTime t;
    std::ifstream comm(base + "/comm");
    std::getline(comm, t.name);
    std::ifstream sched(base + "/schedstat");
    if (!(sched >> t.ns)) {
      std::ifstream stat(base + "/stat");
      std::string line;
      std::getline(stat, line);
      std::istringstream rest(line.substr(line.rfind(')') + 2));
      std::string field;
      std::uint64_t utime = 0, stime = 0;
      for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
      }
      t.ns = (utime + stime) * static_cast<std::uint64_t>(tick_ns);
    }
    out[tid] = t;
  }
  closedir(dir);
  return out;
}

struct Figures {
  std::map<std::string, double> percent;  // per thread name, % of one core
  double path = 0;                        // everything but the main and producer threads
};

// Percent of one core per thread over `seconds`, threads of one name summed.
Figures measure(int seconds, int main_tid, const std::string& producer) {
  auto before = thread_times();
  const auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  auto after = thread_times();
  const double wall_ns =
      static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0)
                              .count());
  Figures f;
  for (const auto& [tid, t] : after) {
    auto b = before.find(tid);
    const std::uint64_t start = b == before.end() ? 0 : b->second.ns;
    const double pct = 100.0 * static_cast<double>(t.ns - start) / wall_ns;
    const std::string name = tid == main_tid ? "(main)" : t.name;
    f.percent[name] += pct;
    if (tid != main_tid && t.name != producer) f.path += pct;
  }
  return f;
}

void print(const char* title, const Figures& f) {
  std::printf("%s\n", title);
  for (const auto& [name, pct] : f.percent) std::printf("  %-18s %7.3f %%\n", name.c_str(), pct);
  std::printf("  %-18s %7.3f %% of one core\n", "output path", f.path);
}

// An aplay-like writer: blocking interleaved writes of one block at a time, a buffer
// of at most 500 ms in four periods.
bool reference_writer(const std::string& device, const std::vector<std::int32_t>& block,
                      const std::atomic<bool>& stop) {
  snd_pcm_t* pcm = nullptr;
  if (snd_pcm_open(&pcm, device.c_str(), SND_PCM_STREAM_PLAYBACK, 0) < 0) return false;
  unsigned buffer_us = 500'000;
  unsigned period_us = buffer_us / 4;
  snd_pcm_hw_params_t* hw = nullptr;
  snd_pcm_hw_params_alloca(&hw);
  bool ok = snd_pcm_hw_params_any(pcm, hw) >= 0 &&
            snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) >= 0 &&
            snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_S32_LE) >= 0 &&
            snd_pcm_hw_params_set_channels(pcm, hw, 2) >= 0 && snd_pcm_hw_params_set_rate(pcm, hw, kRate, 0) >= 0 &&
            snd_pcm_hw_params_set_buffer_time_near(pcm, hw, &buffer_us, nullptr) >= 0 &&
            snd_pcm_hw_params_set_period_time_near(pcm, hw, &period_us, nullptr) >= 0 &&
            snd_pcm_hw_params(pcm, hw) >= 0;
  while (ok && !stop.load()) {
    snd_pcm_sframes_t n = snd_pcm_writei(pcm, block.data(), kBlockFrames);
    if (n == -EPIPE) n = snd_pcm_prepare(pcm);
    if (n < 0) ok = false;
  }
  snd_pcm_drop(pcm);
  snd_pcm_close(pcm);
  return ok;
}

// Passes everything through to the ALSA devices and counts the padding reads that find
// the buffer empty once it has held audio: with a producer always ahead, each is an
// underrun the device layer recovered from.
struct CountingDevices : SoundDeviceProvider {
  std::unique_ptr<SoundDeviceProvider> inner;
  std::atomic<int> empty_reads{0};

  struct Client : AudioClient {
    std::unique_ptr<AudioClient> c;
    CountingDevices& d;
    bool filled = false;
    Client(std::unique_ptr<AudioClient> client, CountingDevices& devices) : c(std::move(client)), d(devices) {}
    Result<void> initialize(const StreamParams& p) override { return c->initialize(p); }
    Result<std::uint32_t> buffer_size_frames() override { return c->buffer_size_frames(); }
    Result<std::uint32_t> current_padding_frames() override {
      auto p = c->current_padding_frames();
      if (p.ok() && p.value() > 0) filled = true;
      if (p.ok() && p.value() == 0 && filled) d.empty_reads.fetch_add(1);
      return p;
    }
    Result<std::unique_ptr<RenderClient>> render_client() override { return c->render_client(); }
    Result<void> start() override { return c->start(); }
    Result<void> stop() override { return c->stop(); }
  };
  struct Endpoint : AudioEndpoint {
    std::unique_ptr<AudioEndpoint> e;
    CountingDevices& d;
    Endpoint(std::unique_ptr<AudioEndpoint> endpoint, CountingDevices& devices) : e(std::move(endpoint)), d(devices) {}
    Result<std::unique_ptr<AudioClient>> activate() override {
      auto c = e->activate();
      if (!c.ok()) return c;
      return std::unique_ptr<AudioClient>(std::make_unique<Client>(std::move(c).value(), d));
    }
  };
  explicit CountingDevices(std::unique_ptr<SoundDeviceProvider> devices) : inner(std::move(devices)) {}
  Result<std::unique_ptr<AudioEndpoint>> default_render_endpoint() override {
    auto e = inner->default_render_endpoint();
    if (!e.ok()) return e;
    return std::unique_ptr<AudioEndpoint>(std::make_unique<Endpoint>(std::move(e).value(), *this));
  }
  void request_time_critical_priority() override { inner->request_time_critical_priority(); }
};

}  // namespace
}  // namespace lumirel::bench

int main(int argc, char** argv) {
  using namespace lumirel;
  using namespace lumirel::bench;
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 15;
  const std::string device = argc > 2 ? argv[2] : "default";
  const bool exclusive = argc > 3 && std::string(argv[3]) == "exclusive";
  log::set_sink(std::make_shared<QuietSink>());
  const int main_tid = static_cast<int>(gettid());
  const auto block = music_like(kRate, static_cast<double>(kBlockFrames) / kRate);

  std::printf("Real-time playback through ALSA \"%s\" (%s), stereo S32_LE at %u Hz, %d s per run\n\n",
              device.c_str(), exclusive ? "exclusive" : "shared", kRate, seconds);

  // The reference writer.
  std::atomic<bool> stop{false};
  std::atomic<bool> writer_ok{true};
  std::thread writer([&] {
    set_current_thread_name("RefWriter");
    writer_ok = reference_writer(device, block, stop);
  });
  std::this_thread::sleep_for(kSettle);
  const Figures reference = measure(seconds, main_tid, "");
  stop = true;
  writer.join();
  if (!writer_ok) {
    // No sound server or card here: nothing to compare, and the other benchmarks go on.
    std::printf("skipped: the reference writer could not play on \"%s\" (scripts/sound-server.sh)\n",
                device.c_str());
    return 0;
  }
  print("Reference (minimal ALSA writer):", reference);

  // Our output thread, fed by a producer as fast as the queue of 8 lets it.
  AlsaDeviceNames names;
  (exclusive ? names.exclusive : names.shared) = device;
  CountingDevices devices(make_alsa_sound_devices(names));
  auto started = start_wasapi_output(kRate, exclusive, devices, system_clock());
  if (!started.ok()) {
    std::printf("The output did not start: %s\n", started.error().c_str());
    return 1;
  }
  WasapiOutput out = std::move(started).value();
  if (auto opened = wait_until_opened(out); !opened.ok()) {
    std::printf("The output did not open: %s\n", opened.error().c_str());
    return 1;
  }
  ChunkSender tx = take_chunk_sender(out);
  std::atomic<bool> producing{true};
  std::thread producer([&] {
    set_current_thread_name("Producer");
    while (producing.load() && tx.send(AudioChunk{block, 2}).ok()) {
    }
  });
  std::this_thread::sleep_for(kSettle);
  const Figures ours = measure(seconds, main_tid, "Producer");
  producing = false;
  const auto stop_begin = std::chrono::steady_clock::now();
  stop_wasapi_output(std::move(out));  // the producer's blocked send fails with it
  const double stop_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - stop_begin).count();
  producer.join();
  print("Ours (output thread on the ALSA device layer):", ours);
  std::printf("  stop took %.1f ms, buffer found empty %d times (underruns)\n", stop_ms, devices.empty_reads.load());

  // The floor under the output loop: its 3-ms sleeps while the buffer is full, alone.
  std::atomic<bool> polling{true};
  std::thread poll([&] {
    set_current_thread_name("Sleep3ms");
    while (polling.load()) std::this_thread::sleep_for(std::chrono::milliseconds(3));
  });
  const Figures floor = measure(seconds, main_tid, "");
  polling = false;
  poll.join();
  std::printf("Floor (a thread that only sleeps 3 ms at a time): %.3f %% of one core\n", floor.path);

  std::printf("\nOutput path ours/reference: %.2fx (%.3f %% against %.3f %% of one core)\n",
              reference.path > 0 ? ours.path / reference.path : 0.0, ours.path, reference.path);
  return 0;
}
