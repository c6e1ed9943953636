// test-labels: serial, sound-server
// Plays through the real ALSA code into the tests' own sound server (scripts/sound-server.sh,
// which ctest starts: PulseAudio with a null sink), named by PULSE_SERVER in the tests'
// environment; skips itself where none is named or reachable, so that it never plays into
// a user's own server.
#include "platform/sound/alsa_sound_device.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "audio/wasapi_output.h"
#include "common/log.h"
#include "support/sound_server.h"

extern char** environ;

namespace lumirel {
namespace {

using namespace std::chrono_literals;

// Shared mode on ALSA's "pulse" device: where "default" leads to the server only through
// the plug-in's hook, a slow answer under load can send "default" to a missing card.
std::unique_ptr<SoundDeviceProvider> server_devices() {
  AlsaDeviceNames names;
  names.shared = "pulse";
  return make_alsa_sound_devices(names);
}

bool has_sound_card() {
  std::ifstream cards("/proc/asound/cards");
  std::string first;
  return cards && std::getline(cards, first) && first.find("no soundcards") == std::string::npos;
}

// Records the default sink's monitor as 48 kHz stereo s16 through `parec`, read from a
// pipe; ended with SIGINT when dropped.
class MonitorRecorder {
 public:
  MonitorRecorder() {
    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    const char* argv[] = {"parec", "-d", "@DEFAULT_MONITOR@", "--raw", "--format=s16le", "--rate=48000",
                          "--channels=2", "--latency-msec=20", nullptr};
    if (posix_spawnp(&pid_, "parec", &actions, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    fd_ = fds[0];
  }
  ~MonitorRecorder() {
    if (pid_ > 0) {
      kill(pid_, SIGINT);
      waitpid(pid_, nullptr, 0);
    }
    if (fd_ >= 0) close(fd_);
  }
  bool running() const { return pid_ > 0 && fd_ >= 0; }

  // Appends what has arrived, waiting up to 200 ms; false once parec has gone.
  bool read_some(std::vector<std::int16_t>& out) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) return true;
    char buf[8192];
    ssize_t n = read(fd_, buf, sizeof buf);
    if (n <= 0) return false;
    pending_.insert(pending_.end(), buf, buf + n);
    std::size_t whole = pending_.size() / 2 * 2;
    for (std::size_t i = 0; i < whole; i += 2) {
      out.push_back(static_cast<std::int16_t>(static_cast<std::uint8_t>(pending_[i]) |
                                              (static_cast<std::uint8_t>(pending_[i + 1]) << 8)));
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(whole));
    return true;
  }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  std::vector<char> pending_;
};

// A 1 kHz sine at half scale, stereo, `frames` long, starting at frame `start`.
AudioChunk tone_block(std::uint32_t rate, std::size_t start, std::size_t frames) {
  AudioChunk c;
  c.samples.resize(frames * 2);
  for (std::size_t i = 0; i < frames; ++i) {
    double v = 0.5 * std::sin(2 * M_PI * 1000.0 * static_cast<double>(start + i) / rate);
    auto s = static_cast<std::int32_t>(v * 2147483647.0);
    c.samples[2 * i] = s;
    c.samples[2 * i + 1] = s;
  }
  return c;
}

TEST(AlsaSoundDevice, WithoutACardTheExclusiveProbeFailsAndSharedModeIsChosen) {
  if (has_sound_card()) GTEST_SKIP() << "this machine has a sound card; the no-card fallback cannot be shown here";
  auto devices = make_alsa_sound_devices();
  auto probe = probe_exclusive_mode(*devices, 192000);
  ASSERT_FALSE(probe.ok());
  EXPECT_EQ(probe.error().rfind("Exclusive 192000Hz not supported: ALSA returned an error: ", 0), 0u)
      << probe.error();
  log::ScopedCapture capture;
  EXPECT_EQ(select_output_mode(*devices), (OutputMode{192000, false}));
  EXPECT_EQ(capture.out_lines(),
            (std::vector<std::string>{"[WASAPI] Exclusive Mode not available – falling back to Shared"}));
}

TEST(AlsaSoundDevice, SharedModePlaysAToneThatReachesTheSoundServer) {
  LUMIREL_NEEDS_TESTS_SOUND_SERVER();
  MonitorRecorder recorder;
  ASSERT_TRUE(recorder.running()) << "parec could not be started";
  // Start playing only once the recorder delivers, so the tone's start is not missed.
  std::vector<std::int16_t> rec;
  const auto live_deadline = std::chrono::steady_clock::now() + 15s;
  while (rec.empty() && std::chrono::steady_clock::now() < live_deadline) {
    ASSERT_TRUE(recorder.read_some(rec)) << "parec ended";
  }
  ASSERT_FALSE(rec.empty()) << "parec delivered nothing";
  rec.clear();

  log::ScopedCapture capture;
  auto devices = server_devices();
  OutputMode mode = select_output_mode(*devices);
  if (!has_sound_card()) {
    EXPECT_EQ(mode, (OutputMode{192000, false}));
  }
  auto started = start_wasapi_output(mode.rate, mode.exclusive, *devices, system_clock());
  ASSERT_TRUE(started.ok()) << started.error();
  WasapiOutput out = std::move(started).value();
  {
    // Two seconds of tone, then the producer leaves: the output drains what the device
    // holds before it releases it.
    ChunkSender tx = take_chunk_sender(out);
    const std::size_t block = mode.rate / 40;
    for (std::size_t start = 0; start < 2 * std::size_t{mode.rate}; start += block) {
      ASSERT_TRUE(tx.send(tone_block(mode.rate, start, block)).ok())
          << "the output thread ended early: " << ::testing::PrintToString(capture.err_lines());
    }
  }

  // Wait for the tone at the monitor, then collect a quarter second of it.
  std::size_t loud_from = 0;
  bool heard = false;
  const auto deadline = std::chrono::steady_clock::now() + 15s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!recorder.read_some(rec)) break;
    if (!heard) {
      for (std::size_t i = loud_from; i < rec.size(); ++i) {
        if (std::abs(rec[i]) > 8000) {
          heard = true;
          loud_from = i + 4800;  // skip the fade-in of the first 50 ms
          break;
        }
      }
      if (!heard) loud_from = rec.size();
    }
    if (heard && rec.size() >= loud_from + 2 * 12000) break;
  }
  stop_wasapi_output(std::move(out));  // waits for the drain under way
  EXPECT_TRUE(capture.contains("[WASAPI] Flush complete"));
  EXPECT_TRUE(capture.contains("[WASAPI] Stream started: " + std::to_string(mode.rate) + "Hz, " +
                               (mode.exclusive ? "Exclusive (bit-perfect)" : "Shared")));
  EXPECT_TRUE(capture.contains("[WASAPI] Device released"));
  EXPECT_TRUE(capture.err_lines().empty());
  ASSERT_TRUE(heard) << "no sound arrived at the sink's monitor";
  ASSERT_GE(rec.size(), loud_from + 2 * 12000) << "the tone stopped early";

  // The pitch and the level survived the trip: rising zero crossings and the peak of the
  // left channel in five 50-ms windows of the 1 kHz tone at 48 kHz; the median shrugs off
  // a window the recorder glitched in under load.
  std::vector<int> crossings;
  std::vector<double> peaks;
  for (std::size_t w = 0; w < 5; ++w) {
    int n = 0;
    double peak = 0;
    for (std::size_t f = w * 2400 + 1; f < (w + 1) * 2400; ++f) {
      std::int16_t a = rec[loud_from + 2 * (f - 1)], b = rec[loud_from + 2 * f];
      if (a < 0 && b >= 0) ++n;
      peak = std::max(peak, std::abs(static_cast<double>(b)));
    }
    crossings.push_back(n);
    peaks.push_back(peak);
  }
  std::sort(crossings.begin(), crossings.end());
  std::sort(peaks.begin(), peaks.end());
  EXPECT_NEAR(crossings[2], 50, 1) << ::testing::PrintToString(crossings);
  EXPECT_NEAR(peaks[2], 16384, 1600) << "half scale in, about half scale out";
}

TEST(AlsaSoundDevice, AnUnderrunIsSilentAndTheNextWriteGoesOn) {
  LUMIREL_NEEDS_TESTS_SOUND_SERVER();
  auto devices = server_devices();
  auto endpoint = std::move(devices->default_render_endpoint()).value();
  auto activated = endpoint->activate();
  ASSERT_TRUE(activated.ok());
  auto client = std::move(activated).value();
  ASSERT_TRUE(client->initialize(stream_params_for(ShareMode::shared, 48000)).ok());
  auto b = client->buffer_size_frames();
  ASSERT_TRUE(b.ok());
  EXPECT_GT(b.value(), 0u);
  EXPECT_LE(b.value(), 240000u) << "never more than the 5 s asked for";
  auto render = std::move(client->render_client()).value();
  ASSERT_TRUE(client->start().ok());

  // Silence, so a tone test running beside this one hears only its own tone.
  AudioChunk tone{std::vector<std::int32_t>(4800, 0), 2};  // 50 ms
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(render->write_frames(tone.samples, 2400).ok());
    auto padding = client->current_padding_frames();
    ASSERT_TRUE(padding.ok()) << padding.error();
    EXPECT_GT(padding.value(), 0u);
    if (round == 1) break;
    // Let it play out and run dry: the empty buffer is no error.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    std::uint32_t left = padding.value();
    while (left > 0 && std::chrono::steady_clock::now() < deadline) {
      auto p = client->current_padding_frames();
      ASSERT_TRUE(p.ok()) << p.error();
      left = p.value();
    }
    EXPECT_EQ(left, 0u);
  }
  EXPECT_TRUE(client->stop().ok());
}

// Free room is reported a period at a time: a full buffer reads full until the sound
// server has taken a whole period, so the output writes in large pieces instead of
// waking the server (and itself) for a few frames each time.
TEST(AlsaSoundDevice, AFullBufferFreesItsRoomAPeriodAtATime) {
  LUMIREL_NEEDS_TESTS_SOUND_SERVER();
  auto devices = server_devices();
  auto endpoint = std::move(devices->default_render_endpoint()).value();
  auto client = std::move(endpoint->activate()).value();
  ASSERT_TRUE(client->initialize(stream_params_for(ShareMode::shared, 48000)).ok());
  const std::uint32_t buffer = client->buffer_size_frames().value();
  auto render = std::move(client->render_client()).value();
  ASSERT_TRUE(client->start().ok());

  // Silence, so a tone test running beside this one hears only its own tone.
  const std::vector<std::int32_t> silence(std::size_t{buffer} * 2, 0);
  std::vector<std::uint32_t> rooms;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (rooms.size() < 6 && std::chrono::steady_clock::now() < deadline) {
    auto padding = client->current_padding_frames();
    ASSERT_TRUE(padding.ok()) << padding.error();
    const std::uint32_t room = buffer - padding.value();
    if (room == 0) {
      std::this_thread::sleep_for(3ms);
      continue;
    }
    ASSERT_TRUE(render->write_frames(std::span(silence.data(), std::size_t{room} * 2), room).ok());
    rooms.push_back(room);
  }
  EXPECT_TRUE(client->stop().ok());
  ASSERT_EQ(rooms.size(), 6u) << "the buffer never made room again";
  // The first room is the empty buffer; every later one at least 50 ms at 48 kHz.
  for (std::size_t i = 1; i < rooms.size(); ++i) EXPECT_GE(rooms[i], 2400u) << ::testing::PrintToString(rooms);
}

}  // namespace
}  // namespace lumirel
