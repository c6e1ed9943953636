// test-labels: concurrency
#include "audio/wasapi_output.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <numeric>
#include <optional>
#include <thread>

#include "common/log.h"
#include "platform/sound/virtual_sound_device.h"
#include "support/eventually.h"

namespace lumirel {
namespace {

using namespace std::chrono_literals;
using testing_support::eventually;
using Lines = std::vector<std::string>;

// Bound on every wait for another thread; passing runs finish far sooner.
constexpr auto kDeadline = 20s;
// The last line the output prints when it lets go of the device.
const std::string kReleased = "[WASAPI] Device released";

// A ramp of distinct samples, so bit-exact checks see order and position.
AudioChunk ramp(std::size_t frames, std::int32_t first = 1, std::uint16_t channels = 2) {
  // Samples run first, first + 1, … over frames · channels, so ramp(4, 1) is 1 to 8.
  AudioChunk c;
  c.channels = channels;
  c.samples.resize(frames * channels);
  std::iota(c.samples.begin(), c.samples.end(), first);
  return c;
}

// The calls without the padding polls, for order checks.
Lines calls_without_padding(const VirtualDeviceRecord& r) {
  // The number of padding polls depends on timing, so order checks leave them out.
  Lines out;
  for (const auto& c : r.calls)
    if (c != "padding") out.push_back(c);
  return out;
}

// The virtual device's calls for a shared 192 kHz open, in order. The fourth entry is replaced for
// other rates and modes.
const Lines kOpened = {"priority", "endpoint", "activate", "initialize 192000 shared", "buffer_size",
                       "render_client", "start"};
// The calls of a release: stream first, endpoint last.
const Lines kReleasedCalls = {"stop", "release render_client", "release client", "release endpoint"};

Lines concat(std::initializer_list<Lines> parts) {
  Lines out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Names of this process's threads, as the system shows them.
Lines thread_names() {
  Lines names;
  // Reads each thread's name from /proc, where Linux keeps at most 15 characters of it.
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name)) names.push_back(name);
  }
  return names;
}

// True when an output thread is asleep. On a manual clock it sleeps only in its wait
// for the next block (or, briefly, for a lock no other thread holds for long).
bool output_thread_asleep() {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (!std::getline(comm, name) || name != "AudioOutput-WAS") continue;
    std::ifstream stat(task.path() / "stat");
    std::string line;
    std::getline(stat, line);
    // The state letter follows the ") " after the name. rfind finds the name's last ')' even if
    // the name holds one itself.
    const std::size_t after_name = line.rfind(')');
    // 'S' marks an interruptible sleep.
    if (after_name != std::string::npos && after_name + 2 < line.size() && line[after_name + 2] == 'S') return true;
  }
  return false;
}

class WasapiOutputTest : public ::testing::Test {
 protected:
  // Keeps every written frame so tests can compare samples.
  WasapiOutputTest() { device.keep_samples(VirtualSoundDevice::kAllFrames); }

  // Runs on the fixture's virtual device and manual clock. A failed start is reported before
  // value() is taken.
  WasapiOutput start(std::uint32_t rate = 192000, bool exclusive = false) {
    auto out = start_wasapi_output(rate, exclusive, device, clock);
    EXPECT_TRUE(out.ok());
    return std::move(out).value();
  }
  bool wait_line(const std::string& line) {
    return eventually([&] { return capture.contains(line); }, kDeadline);
  }

  // Declared first, so it is in place before the clock and device exist and is destroyed after
  // them.
  log::ScopedCapture capture;
  ManualClock clock;
  // Holds the clock, so the clock is declared before it and outlives it.
  VirtualSoundDevice device{clock};
};

TEST_F(WasapiOutputTest, SelectsTheFirstModeTheDeviceAcceptsAndPrintsOnlyThatLine) {
  struct Case {
    const char* name;
    std::function<void(VirtualSoundDevice&)> setup;
    OutputMode expected;
    std::string line;
  };
  const std::string k192 = "[WASAPI] Device supports 192kHz Exclusive ✓";
  const std::string k96 = "[WASAPI] Device supports 96kHz Exclusive ✓";
  const std::string kShared = "[WASAPI] Exclusive Mode not available – falling back to Shared";
  // Modes are tried as exclusive 192 kHz, then exclusive 96 kHz, then shared 192 kHz. A busy
  // device, a failing endpoint or a failing activation each count as no exclusive mode.
  const Case cases[] = {
      {"both rates", [](auto& d) { d.accept(192000, ShareMode::exclusive); d.accept(96000, ShareMode::exclusive); },
       {192000, true}, k192},
      {"96 kHz only", [](auto& d) { d.accept(96000, ShareMode::exclusive); }, {96000, true}, k96},
      {"no exclusive mode", [](auto&) {}, {192000, false}, kShared},
      {"in exclusive use elsewhere", [](auto& d) { d.accept(192000, ShareMode::exclusive); d.set_busy(true); },
       {192000, false}, kShared},
      {"no endpoint", [](auto& d) { d.accept(192000, ShareMode::exclusive); d.fail_step(DeviceStep::endpoint, device_error::kNotFound); },
       {192000, false}, kShared},
      {"no client", [](auto& d) { d.accept(192000, ShareMode::exclusive); d.fail_step(DeviceStep::activate, device_error::kFail); },
       {192000, false}, kShared},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A capture per case, so only that selection's single line is seen.
    log::ScopedCapture lines;
    // A fresh device per case, on the fixture's clock.
    VirtualSoundDevice d{clock};
    c.setup(d);
    EXPECT_EQ(select_output_mode(d), c.expected);
    EXPECT_EQ(lines.lines(), (std::vector<log::Line>{{log::Stream::out, c.line}}));
    auto record = d.record();
    EXPECT_EQ(record.open_clients, 0) << "a probe holds the device only during the call";
    EXPECT_EQ(std::count(record.calls.begin(), record.calls.end(), "start"), 0) << "a probe never starts a stream";
  }
}

TEST_F(WasapiOutputTest, ProbeFailuresNameTheStep) {
  struct Case {
    const char* name;
    std::function<void(VirtualSoundDevice&)> setup;
    std::string error;
  };
  // The error text names the step that failed: the endpoint, the client activation, or the format
  // check at the asked rate.
  const Case cases[] = {
      {"endpoint", [](auto& d) { d.fail_step(DeviceStep::endpoint, device_error::kNotFound); },
       "Device error: The virtual device returned an error: No audio device was found (0x80070490)"},
      {"client", [](auto& d) { d.fail_step(DeviceStep::activate, device_error::kFail); },
       "AudioClient error: The virtual device returned an error: Virtual device failure (0x80004005)"},
      {"rate", [](auto&) {},
       "Exclusive 96000Hz not supported: The virtual device returned an error: The device does not support the stream "
       "format (0x88890008)"},
      {"busy", [](auto& d) { d.accept(96000, ShareMode::exclusive); d.set_busy(true); },
       "Exclusive 96000Hz not supported: The virtual device returned an error: The device is in use by another program "
       "(0x8889000A)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualSoundDevice d{clock};
    c.setup(d);
    auto r = probe_exclusive_mode(d, 96000);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.error);
  }
  VirtualSoundDevice d{clock};
  d.accept(96000, ShareMode::exclusive);
  // Once exclusive 96 kHz is accepted, the same probe succeeds.
  EXPECT_TRUE(probe_exclusive_mode(d, 96000).ok());
}

TEST_F(WasapiOutputTest, AnExclusiveOutputHoldsTheDeviceUntilItIsReleased) {
  device.accept(192000, ShareMode::exclusive);
  OutputMode mode = select_output_mode(device);
  ASSERT_EQ(mode, (OutputMode{192000, true}));
  WasapiOutput out = start(mode.rate, mode.exclusive);
  // Holding the sender keeps the queue open, so the output keeps the device.
  ChunkSender tx = take_chunk_sender(out);
  ASSERT_TRUE(wait_line("[WASAPI] Stream started: 192000Hz, Exclusive (bit-perfect)"));

  // A second player finds the device taken and falls back to shared mode.
  log::ScopedCapture second;
  // While the first output plays, exclusive mode is refused to everyone else.
  EXPECT_EQ(select_output_mode(device), (OutputMode{192000, false}));
  stop_wasapi_output(std::move(out));
  // Once that output is stopped, exclusive 192 kHz is offered again.
  EXPECT_EQ(select_output_mode(device), (OutputMode{192000, true}));
}

TEST_F(WasapiOutputTest, WritesWholeFramesBitExactAndDrainsWhenTheProducerLeaves) {
  struct Case {
    std::uint32_t rate;
    bool exclusive;
    std::string started;
    std::string initialize;
  };
  const Case cases[] = {
      {192000, false, "[WASAPI] Stream started: 192000Hz, Shared", "initialize 192000 shared"},
      {96000, true, "[WASAPI] Stream started: 96000Hz, Exclusive (bit-perfect)", "initialize 96000 exclusive"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.started);
    log::ScopedCapture lines;
    // Own clock and device per case, so sleep totals and records start from zero.
    ManualClock clk;
    VirtualSoundDevice d{clk};
    d.accept(c.rate, ShareMode::exclusive);
    d.keep_samples(VirtualSoundDevice::kAllFrames);
    auto out = start_wasapi_output(c.rate, c.exclusive, d, clk);
    ASSERT_TRUE(out.ok());
    {
      // Leaving this scope drops the sender, which closes the queue and leads to the drain.
      ChunkSender tx = take_chunk_sender(*out);
      ASSERT_TRUE(tx.send(ramp(4, 1)).ok());
      // The fifth sample has no partner, so it is not written: 105 is missing from the record.
      AudioChunk odd{{101, 102, 103, 104, 105}, 2};  // 2 frames and a stray sample
      ASSERT_TRUE(tx.send(std::move(odd)).ok());
      // An empty block writes nothing and asks for no padding.
      ASSERT_TRUE(tx.send(AudioChunk{{}, 2}).ok());
    }
    // The producer has left, so the output drains and releases on its own.
    ASSERT_TRUE(eventually([&] { return lines.contains(kReleased); }, kDeadline));
    stop_wasapi_output(std::move(out).value());

    auto rec = d.record();
    EXPECT_EQ(rec.samples, (std::vector<std::int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 101, 102, 103, 104}));
    // Counts are in frames: 4 from the ramp and 2 from the odd block.
    EXPECT_EQ(rec.write_sizes, (std::vector<std::uint32_t>{4, 2}));
    // One query for the first block, two for the odd one (the second finds less than a
    // frame left), one for the drain: the empty block asked nothing.
    EXPECT_EQ(rec.padding_calls, 4u);
    Lines opened = kOpened;
    // Swaps in the initialize line for this case's rate and mode.
    opened[3] = c.initialize;
    EXPECT_EQ(calls_without_padding(rec), concat({opened, {"write 4", "write 2"}, kReleasedCalls}));
    EXPECT_EQ(lines.out_lines(), (Lines{c.started, "[WASAPI] Channel closed — flushing device buffer...",
                                        "[WASAPI] 6 frames buffered, draining for 0ms", "[WASAPI] Flush complete",
                                        kReleased}));
    EXPECT_TRUE(lines.err_lines().empty());
    // The drain sleeps the buffered time plus a fixed 100 ms. Six frames round to 0 ms, giving 100
    // ms in all; the tests below show 10 + 100 ms and 5000 + 100 ms.
    EXPECT_EQ(clk.total_slept(), 100ms);
  }
}

TEST_F(WasapiOutputTest, ABlockLargerThanTheFreeRoomGoesInPartsAsTheDevicePlays) {
  // A 100-frame device buffer, smaller than the 250-frame block.
  device.set_buffer_frames(100);
  WasapiOutput out = start();
  AudioChunk big = ramp(250);
  const auto expected = big.samples;
  {
    ChunkSender tx = take_chunk_sender(out);
    ASSERT_TRUE(tx.send(std::move(big)).ok());
  }
  ASSERT_TRUE(wait_line(kReleased));
  stop_wasapi_output(std::move(out));
  auto rec = device.record();
  // Each write takes as much as the free room allows: 100, 100, then the last 50.
  EXPECT_EQ(rec.write_sizes, (std::vector<std::uint32_t>{100, 100, 50}));
  EXPECT_EQ(rec.samples, expected);
  // Two 3-ms waits for room (each plays 576 frames at 192 kHz), then the drain.
  EXPECT_EQ(clock.total_slept(), 2 * 3ms + 100ms);
  // Only the last part is still buffered when the drain begins.
  EXPECT_TRUE(capture.contains("[WASAPI] 50 frames buffered, draining for 0ms"));
}

TEST_F(WasapiOutputTest, AStopBetweenPartsDropsTheRestAndStopsAtOnce) {
  device.set_buffer_frames(100);
  // The device never plays, so no room frees after the first 100 frames.
  device.set_draining(false);
  WasapiOutput out = start();
  ChunkSender tx = take_chunk_sender(out);
  // This second block stays queued behind the first.
  ASSERT_TRUE(tx.send(ramp(250)).ok());
  ASSERT_TRUE(tx.send(ramp(10)).ok());
  // The first part is in and the loop is waiting for room.
  ASSERT_TRUE(device.wait_until([](const auto& r) { return r.write_sizes.size() == 1 && r.padding_calls > 2; },
                                kDeadline));
  // Stopping while the loop waits for room drops the rest of the first block and all of the
  // second.
  stop_wasapi_output(std::move(out));

  auto rec = device.record();
  EXPECT_EQ(rec.write_sizes, (std::vector<std::uint32_t>{100}));
  EXPECT_EQ(calls_without_padding(rec), concat({kOpened, {"write 100"}, kReleasedCalls}));
  // A stop is not a producer leaving, so no drain happens.
  EXPECT_FALSE(capture.contains("[WASAPI] Channel closed — flushing device buffer..."));
  EXPECT_TRUE(capture.contains(kReleased));
  EXPECT_FALSE(tx.send(ramp(1)).ok()) << "the thread has ended, the producer learns it at its next send";
}

TEST_F(WasapiOutputTest, DrainsAFullFiveSecondBufferAt192kHz) {
  // The device does not play, so all 960000 frames stay buffered.
  device.set_draining(false);
  WasapiOutput out = start();
  {
    ChunkSender tx = take_chunk_sender(out);
    // 8 × 120000 = 960000 frames, which is 5 s at 192 kHz.
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(tx.send(ramp(120000, i)).ok());
  }
  ASSERT_TRUE(wait_line(kReleased));
  stop_wasapi_output(std::move(out));
  EXPECT_EQ(device.record().frames_written(), 960000u);
  EXPECT_TRUE(capture.contains("[WASAPI] 960000 frames buffered, draining for 5000ms"));
  // The 5000 ms drain plus the fixed 100 ms.
  EXPECT_EQ(clock.total_slept(), 5100ms);
}

TEST_F(WasapiOutputTest, AProducerThatLeavesBecauseOfAStopIsCutNotDrained) {
  // A slow producer: one second sits in the device and the output waits for more. The
  // owner raises the stop and the producer leaves at the same moment, as a session stop
  // does. Nothing more may be played: the virtual clock only moves while the output
  // sleeps, so any drain shows as time the device went on playing.
  WasapiOutput out = start();
  std::optional<ChunkSender> tx = take_chunk_sender(out);
  ASSERT_TRUE(tx->send(ramp(192000)).ok());
  // The whole second of audio is now in the device.
  ASSERT_TRUE(device.wait_until([](const auto& r) { return r.frames_written() == 192000; }, kDeadline));
  ASSERT_TRUE(eventually(output_thread_asleep, kDeadline)) << "the output waits for the next block";
  // The manual clock moves only in the output's sleeps, so any later advance would mean play after
  // the stop.
  const Clock::time_point stopped_at = clock.now();
  // The stop is raised before the producer leaves, so the closed queue reads as a stop and not as
  // a normal end.
  out.stop->store(true);
  tx.reset();
  stop_wasapi_output(std::move(out));

  EXPECT_EQ(clock.now() - stopped_at, Clock::duration::zero()) << "the device played on after the stop";
  EXPECT_FALSE(capture.contains("[WASAPI] Channel closed — flushing device buffer..."));
  // One write, then the release, with no drain between them.
  EXPECT_EQ(calls_without_padding(device.record()), concat({kOpened, {"write 192000"}, kReleasedCalls}));
}

// A clock whose long sleeps wait until the test opens the gate.
class GateClock : public Clock {
 public:
  // Time is a start point plus all sleeps; only sleep_for moves it.
  time_point now() const override {
    std::lock_guard lock(mutex_);
    return base_ + slept_;
  }
  void sleep_for(duration d) override {
    std::unique_lock lock(mutex_);
    // Sleeps of 100 ms or more, such as the drain's below, wait for the gate. Shorter ones, like
    // waits for room, pass at once. Both kinds count in slept_.
    if (d >= 100ms) {
      sleeping_ = true;
      // Wakes wait_sleeping.
      cv_.notify_all();
      cv_.wait(lock, [&] { return open_; });
      sleeping_ = false;
    }
    slept_ += d;
  }
  // A fixed value, so nothing here depends on the real time.
  std::int64_t unix_seconds() const override { return 1767225600; }

  bool wait_sleeping(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return sleeping_; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    // open_ is never reset, so every later long sleep passes too.
    open_ = true;
    cv_.notify_all();
  }
  duration slept() const {
    std::lock_guard lock(mutex_);
    return slept_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  time_point base_ = std::chrono::steady_clock::now();
  duration slept_{};
  bool sleeping_ = false;
  bool open_ = false;
};

TEST_F(WasapiOutputTest, StopDuringADrainReturnsOnlyAfterTheDrainAndTheStopStep) {
  GateClock gate;
  VirtualSoundDevice d{gate};
  d.set_draining(false);
  auto started = start_wasapi_output(192000, false, d, gate);
  ASSERT_TRUE(started.ok());
  WasapiOutput out = std::move(started).value();
  {
    ChunkSender tx = take_chunk_sender(out);
    ASSERT_TRUE(tx.send(ramp(1920)).ok());  // 10 ms
  }
  // The output thread is now inside the drain's sleep.
  ASSERT_TRUE(gate.wait_sleeping(kDeadline)) << "the drain has begun";
  // A copy of the shared stop flag, still readable after out moves into the stopper.
  auto stop_flag = out.stop;
  std::atomic<bool> returned{false};
  // The stop runs on its own thread because it must block until the drain ends.
  std::thread stopper([&, out = std::move(out)]() mutable {
    stop_wasapi_output(std::move(out));
    returned.store(true);
  });
  // The flag being set shows the stop has begun.
  ASSERT_TRUE(eventually([&] { return stop_flag->load(); }, kDeadline));
  // The output thread is held inside the drain's sleep, so the stop cannot be through.
  EXPECT_FALSE(returned.load());
  EXPECT_FALSE(capture.contains("[WASAPI] Flush complete"));
  // Letting the drain's sleep finish lets the stop complete.
  gate.open();
  stopper.join();
  EXPECT_EQ(capture.out_lines(),
            (Lines{"[WASAPI] Stream started: 192000Hz, Shared", "[WASAPI] Channel closed — flushing device buffer...",
                   "[WASAPI] 1920 frames buffered, draining for 10ms", "[WASAPI] Flush complete", kReleased}));
  // The 10 ms drain plus the fixed 100 ms.
  EXPECT_EQ(gate.slept(), 110ms);
  EXPECT_EQ(d.record().open_clients, 0);
}

TEST_F(WasapiOutputTest, AFailedWriteOrPaddingQueryEndsTheOutputAndReleasesTheProducer) {
  struct Case {
    const char* name;
    std::function<void(VirtualSoundDevice&)> before;  // armed before the first block
    std::function<void(VirtualSoundDevice&)> once_full;  // armed once the producer is blocked
    std::uint16_t channels;
    log::Stream stream;
    std::string line;
    std::uint32_t writes;
    std::string told;  // what the owner's failure handler hears
  };
  // Device-lost errors print on standard output with "– stopping". Other write errors print on
  // standard error as "Write error". The mono block fails before any write, because its channel
  // count does not fit the 2-channel device frames.
  const Case cases[] = {
      {"device unplugged", {},
       [](auto& d) { d.fail_step(DeviceStep::padding, device_error::kDeviceInvalidated); }, 2, log::Stream::out,
       "[WASAPI] Device error (Padding: The virtual device returned an error: The audio device has been removed or disabled "
       "(0x88890004)) – stopping",
       1,
       "Device error: Padding: The virtual device returned an error: The audio device has been removed or disabled "
       "(0x88890004)"},
      {"stream invalidated", [](auto& d) { d.set_draining(true); d.fail_step(DeviceStep::write, device_error::kResourcesInvalidated, 1); },
       {}, 2, log::Stream::out,
       "[WASAPI] Device error (Write: The virtual device returned an error: The audio stream's resources were invalidated "
       "(0x88890026)) – stopping",
       1,
       "Device error: Write: The virtual device returned an error: The audio stream's resources were invalidated "
       "(0x88890026)"},
      {"other write failure", [](auto& d) { d.set_draining(true); d.fail_step(DeviceStep::write, device_error::kFail, 1); },
       {}, 2, log::Stream::err,
       "[WASAPI] Write error: Write: The virtual device returned an error: Virtual device failure (0x80004005)", 1,
       "Write error: Write: The virtual device returned an error: Virtual device failure (0x80004005)"},
      {"mono block", [](auto& d) { d.set_draining(true); }, {}, 1, log::Stream::err,
       "[WASAPI] Write error: Write: The audio output returned an error: A block of 1 channels does not fit the 2-channel "
       "device frames (0x88890011)",
       0,
       "Write error: Write: The audio output returned an error: A block of 1 channels does not fit the 2-channel device "
       "frames (0x88890011)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log::ScopedCapture lines;
    ManualClock clk;
    VirtualSoundDevice d{clk};
    // With 100 frames of room and no play, one 100-frame block fills the device and the next waits
    // for room.
    d.set_buffer_frames(100);
    d.set_draining(false);
    // The before hook runs ahead of the first block, so its failure can strike at the first write.
    if (c.before) c.before(d);
    std::mutex told_mutex;
    std::vector<std::string> told;
    // Called from the output thread, so the list is guarded by told_mutex.
    auto out = start_wasapi_output(192000, false, d, clk, [&](const std::string& text) {
      std::lock_guard lock(told_mutex);
      told.push_back(text);
    });
    ASSERT_TRUE(out.ok());
    ChunkSender tx = take_chunk_sender(*out);
    std::atomic<int> sent{0};
    std::string last_error;
    // How many reports had arrived when the producer's send failed; checked below to show the
    // owner heard first.
    std::size_t told_before_the_failed_send = 0;
    // The producer runs on its own thread, since a send blocks while the output cannot take more.
    auto producer = spawn_thread("Producer", [&, ch = c.channels] {
      for (int i = 0; i < 40; ++i) {
        auto r = tx.send(ramp(100, i, ch));
        // The first failed send ends the producer, noting the error and the report count at that
        // moment.
        if (!r.ok()) {
          last_error = r.error();
          std::lock_guard lock(told_mutex);
          told_before_the_failed_send = told.size();
          return;
        }
        sent.fetch_add(1);
      }
    });
    ASSERT_TRUE(producer.ok());
    if (c.once_full) {
      // One block written, one waiting for room, eight queued: the producer is blocked.
      ASSERT_TRUE(eventually([&] { return sent.load() == 10; }, kDeadline));
      c.once_full(d);
    }
    ASSERT_TRUE(producer->join_for(kDeadline)) << "the failing send released the producer";
    // The producer's send fails with the queue-closed text.
    EXPECT_EQ(last_error, kOutputQueueClosed);
    // At most ten blocks went through.
    EXPECT_LE(sent.load(), 10);
    // The output thread ends by itself, with no stop asked for.
    ASSERT_TRUE(out->thread->join_for(kDeadline));
    // Exactly one report, with this case's text.
    EXPECT_EQ(told, std::vector<std::string>{c.told});
    EXPECT_EQ(told_before_the_failed_send, 1u) << "the owner heard of it before the producer's send failed";

    auto all = lines.lines();
    EXPECT_NE(std::find(all.begin(), all.end(), log::Line{c.stream, c.line}), all.end());
    EXPECT_EQ(lines.err_lines().size(), c.stream == log::Stream::err ? 1u : 0u);
    EXPECT_TRUE(lines.contains(kReleased));
    EXPECT_FALSE(lines.contains("[WASAPI] Channel closed — flushing device buffer..."));
    auto rec = d.record();
    EXPECT_EQ(rec.write_sizes.size(), c.writes);
    // Even after a failure, the last device call releases the endpoint.
    EXPECT_EQ(calls_without_padding(rec).back(), "release endpoint");
    stop_wasapi_output(std::move(out).value());
  }
}

TEST_F(WasapiOutputTest, AnOpeningFailureIsPrintedOnStandardErrorAndClosesTheQueue) {
  struct Case {
    DeviceStep step;
    std::string prefix;
  };
  // Each opening step's failure carries its own prefix.
  const Case cases[] = {
      {DeviceStep::endpoint, "Device error: "},          {DeviceStep::activate, "AudioClient error: "},
      {DeviceStep::initialize, "Initialize error: "},    {DeviceStep::buffer_size, "Buffer size error: "},
      {DeviceStep::render_client, "RenderClient error: "}, {DeviceStep::start, "Start stream error: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prefix);
    log::ScopedCapture lines;
    VirtualSoundDevice d{clock};
    // Only this case's step fails.
    d.fail_step(c.step, device_error::kFail);
    auto out = start_wasapi_output(192000, false, d, clock);
    ASSERT_TRUE(out.ok()) << "the thread runs; the failure shows when it has tried to open";
    ChunkSender tx = take_chunk_sender(*out);
    const std::string text = c.prefix + "The virtual device returned an error: Virtual device failure (0x80004005)";
    Result<void> opened = wait_until_opened(*out, kDeadline);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error(), text) << "the starter gets the opening's own text";
    EXPECT_FALSE(out->thread) << "the ended thread was waited for";
    // The only line is the thread error, on standard error.
    EXPECT_EQ(lines.lines(), (std::vector<log::Line>{{log::Stream::err, "[WASAPI] Output thread error: " + text}}));
    // The queue is closed, so a send fails.
    EXPECT_FALSE(tx.send(ramp(1)).ok());
    EXPECT_EQ(d.record().open_clients, 0);
    stop_wasapi_output(std::move(out).value());
  }
}

// The starter hears of the opening once: success only after the stream started, and a
// later failure of that output does not turn it into one.
TEST_F(WasapiOutputTest, AnOpenedOutputReportsSuccessAfterItsStreamStarted) {
  // The stop step fails, so a later error shows on the stop path.
  device.fail_step(DeviceStep::stop, device_error::kFail);
  WasapiOutput out = start();
  ChunkSender tx = take_chunk_sender(out);
  // Success is reported only once the stream has started.
  ASSERT_TRUE(wait_until_opened(out, kDeadline).ok());
  EXPECT_TRUE(capture.contains("[WASAPI] Stream started: 192000Hz, Shared")) << "printed before the report";
  // While playing, the output holds one client.
  EXPECT_EQ(device.record().open_clients, 1);
  ASSERT_TRUE(tx.send(ramp(16)).ok());
  // The stop's failure is logged, yet the device is still released.
  stop_wasapi_output(std::move(out));
  EXPECT_TRUE(capture.contains("[WASAPI] Output thread error: Stop stream error: The virtual device returned an error: "
                               "Virtual device failure (0x80004005)"));
  EXPECT_EQ(device.record().open_clients, 0);
}

// A device whose open never returns: the wait ends with its own text, at its bound or
// at once when its caller gives up, and the output releases the device by itself once
// the open comes back, without ever reporting a started stream.
TEST_F(WasapiOutputTest, AnOpenThatDoesNotAnswerEndsTheWaitAndReleasesTheDeviceLater) {
  struct Case {
    const char* name;
    std::chrono::milliseconds timeout;
    bool given_up;
    std::string_view text;
  };
  const Case cases[] = {
      {"the bound passes", 100ms, false, kOutputOpenTimeout},
      {"the caller gives up", kDeadline, true, kOutputOpenGivenUp},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log::ScopedCapture lines;
    VirtualSoundDevice d{clock};
    // Every call to start blocks until released, so the open never finishes.
    d.block_step(DeviceStep::start);
    auto out = start_wasapi_output(192000, false, d, clock);
    ASSERT_TRUE(out.ok());
    ASSERT_TRUE(d.wait_blocked(DeviceStep::start, 1, kDeadline));
    std::atomic<bool> given_up{false};
    // The wait runs on its own thread, so this one can set given_up while it waits.
    auto waited = std::async(std::launch::async, [&] {
      return wait_until_opened(*out, c.timeout, [&] { return given_up.load(); });
    });
    // Set only after the wait has begun. In the bound case it stays false.
    given_up = c.given_up;
    ASSERT_EQ(waited.wait_for(kDeadline / 2), std::future_status::ready) << "well before the 20-s bound";
    Result<void> opened = waited.get();
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error(), c.text);
    EXPECT_FALSE(out->thread) << "not waited for: it is still inside the open";
    // Once start returns, the output must release the device by itself.
    d.unblock_step(DeviceStep::start);
    EXPECT_TRUE(d.wait_until([](const VirtualDeviceRecord& r) {
      return r.open_clients == 0 && !r.calls.empty() && r.calls.back() == "release endpoint";
    }, kDeadline));
    EXPECT_TRUE(eventually([&] { return lines.contains(kLateDeviceReleased); }, kDeadline));
    EXPECT_FALSE(lines.contains("[WASAPI] Stream started: 192000Hz, Shared")) << "its play had failed already";
    // No frames reached the device.
    EXPECT_EQ(d.record().frames_written(), 0u);
  }
}

// A sound server that keeps one old connection hung (inside an open, or inside the stop
// of a play) and answers new ones: a new output waits for the left one at most its
// bound, then opens beside it and plays; the left one lets go once its call returns.
TEST_F(WasapiOutputTest, AnOutputOpensBesideOneLeftInsideTheDeviceAfterItsBound) {
  // The old output hangs either inside its open or inside the stop after a play.
  for (DeviceStep hung : {DeviceStep::start, DeviceStep::stop}) {
    SCOPED_TRACE(hung == DeviceStep::start ? "left inside its open" : "left inside its stop");
    log::ScopedCapture lines;
    VirtualSoundDevice d{clock};
    d.block_step(hung);
    auto old = start_wasapi_output(192000, false, d, clock);
    ASSERT_TRUE(old.ok());
    if (hung == DeviceStep::start) {
      ASSERT_TRUE(d.wait_blocked(DeviceStep::start, 1, kDeadline));
      // A 50 ms bound passes while the open is held.
      EXPECT_EQ(wait_until_opened(*old, 50ms).error(), kOutputOpenTimeout);
    } else {
      ASSERT_TRUE(wait_until_opened(*old, kDeadline).ok());
      stop_wasapi_output(std::move(old).value());  // left after its bound
      // The owner's stop returned after its bound and printed kOutputLeft.
      ASSERT_TRUE(lines.contains(kOutputLeft));
      ASSERT_TRUE(d.wait_blocked(DeviceStep::stop, 1, kDeadline));
    }
    // Later calls to the hung step answer, while the old one stays blocked.
    d.answer_new_calls(hung);

    // Real time, measured around the whole start and open, so the bound given to the left output
    // is seen.
    const auto began = std::chrono::steady_clock::now();
    auto fresh = start_wasapi_output(192000, false, d, clock);
    ASSERT_TRUE(fresh.ok());
    Result<void> opened = wait_until_opened(*fresh, kDeadline);
    ASSERT_TRUE(opened.ok()) << opened.error();
    EXPECT_GE(std::chrono::steady_clock::now() - began, kLeftOutputWait) << "it gave the left one its bound";
    // It printed that it waited for the left output, then that it opened beside it.
    EXPECT_TRUE(lines.contains(kWaitingForLeftOutput));
    EXPECT_TRUE(lines.contains(kOpeningBesideLeftOutput));
    ChunkSender tx = take_chunk_sender(*fresh);
    ASSERT_TRUE(tx.send(ramp(480)).ok());
    EXPECT_TRUE(d.wait_until([](const VirtualDeviceRecord& r) { return r.frames_written() >= 480; }, kDeadline));
    EXPECT_EQ(d.blocked_calls(hung), 1) << "the old call is still held";
    stop_wasapi_output(std::move(fresh).value());
    EXPECT_EQ(d.record().open_clients, 1) << "only the left one holds the device";

    // The old call returns, and the old output then releases the device.
    d.unblock_step(hung);
    EXPECT_TRUE(d.wait_until([](const VirtualDeviceRecord& r) { return r.open_clients == 0; }, kDeadline));
    // The late open's own line, or a second "Device released" after the fresh one's.
    EXPECT_TRUE(eventually([&] {
      auto out = lines.out_lines();
      return hung == DeviceStep::start ? lines.contains(kLateDeviceReleased)
                                       : std::count(out.begin(), out.end(), kReleased) == 2;
    }));
  }
}

// A sound server that answers nothing: one output opens beside the left one and is left
// too, later ones wait for the two instead of connecting as well, so retries add neither
// threads in the device nor connections; the first start after the server answers again
// plays.
TEST_F(WasapiOutputTest, AtMostTwoOutputsAreLeftInsideADeviceThatDoesNotAnswer) {
  // Connections made, counted as activate calls.
  auto activations = [&] {
    auto calls = device.record().calls;
    return std::count(calls.begin(), calls.end(), "activate");
  };
  // Every start call blocks, later ones included.
  device.block_step(DeviceStep::start);
  auto first = start_wasapi_output(192000, false, device, clock);
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(device.wait_blocked(DeviceStep::start, 1, kDeadline));
  EXPECT_EQ(wait_until_opened(*first, 50ms).error(), kOutputOpenTimeout);

  // With one output left, a new one opens beside it and is left as well.
  auto beside = start_wasapi_output(192000, false, device, clock);
  ASSERT_TRUE(beside.ok());
  ASSERT_TRUE(device.wait_blocked(DeviceStep::start, 2, kDeadline)) << "it opened beside the left one";
  EXPECT_TRUE(capture.contains(kOpeningBesideLeftOutput));
  EXPECT_EQ(wait_until_opened(*beside, 50ms).error(), kOutputOpenTimeout);

  // With two outputs left, the retry waits instead of connecting, and its own bound passes first.
  auto retry = start_wasapi_output(192000, false, device, clock);
  ASSERT_TRUE(retry.ok());
  EXPECT_TRUE(wait_line(std::string(kWaitingForTwoLeftOutputs)));
  EXPECT_EQ(wait_until_opened(*retry, 50ms).error(), kOutputOpenTimeout);
  // last waits too, with a 20-s bound on its own thread.
  auto last = start_wasapi_output(192000, false, device, clock);
  ASSERT_TRUE(last.ok());
  auto opened = std::async(std::launch::async, [&] { return wait_until_opened(*last, kDeadline); });
  // Both retry and last have printed the two-left wait line.
  EXPECT_TRUE(eventually([&] {
    auto out = capture.out_lines();
    return std::count(out.begin(), out.end(), std::string(kWaitingForTwoLeftOutputs)) == 2;
  }));
  EXPECT_EQ(activations(), 2) << "nothing but the two left outputs reached the device";
  EXPECT_EQ(device.blocked_calls(DeviceStep::start), 2);

  // Both left outputs' start calls return. They release the device, and last may open.
  device.unblock_step(DeviceStep::start);
  Result<void> result = opened.get();
  ASSERT_TRUE(result.ok()) << result.error();
  auto out = capture.out_lines();
  EXPECT_EQ(std::count(out.begin(), out.end(), "[WASAPI] Stream started: 192000Hz, Shared"), 1);
  // last made the third connection; the retry had given up before making any.
  EXPECT_EQ(activations(), 3) << "the retry that gave up never connected";
  EXPECT_TRUE(eventually([&] {
    auto lines = capture.out_lines();
    // Each left output printed its late release.
    return std::count(lines.begin(), lines.end(), std::string(kLateDeviceReleased)) == 2;
  }));
  EXPECT_TRUE(device.wait_until([](const VirtualDeviceRecord& r) { return r.open_clients == 1; }, kDeadline))
      << "the late ones let go; the last one plays";
  stop_wasapi_output(std::move(last).value());
}

// A device hung while an output holds it exclusively refuses every other open: a new
// output waits on for that one beyond the bound, even where the device answers new
// calls, and opens once it has let go.
TEST_F(WasapiOutputTest, AnOutputNeverOpensBesideOneLeftHoldingTheDeviceExclusively) {
  auto activations = [&] {
    auto calls = device.record().calls;
    return std::count(calls.begin(), calls.end(), "activate");
  };
  // Exclusive 192 kHz is accepted, so the first output holds the device exclusively.
  device.accept(192000, ShareMode::exclusive);
  device.block_step(DeviceStep::start);
  auto first = start_wasapi_output(192000, true, device, clock);
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(device.wait_blocked(DeviceStep::start, 1, kDeadline));
  EXPECT_EQ(wait_until_opened(*first, 50ms).error(), kOutputOpenTimeout);
  // New start calls now answer, yet that is not enough here.
  device.answer_new_calls(DeviceStep::start);

  // A shared start, which cannot open beside an exclusive holder.
  auto fresh = start_wasapi_output(192000, false, device, clock);
  ASSERT_TRUE(fresh.ok());
  auto opened = std::async(std::launch::async, [&] { return wait_until_opened(*fresh, kDeadline); });
  // It waits for the exclusive output past the bound.
  EXPECT_TRUE(wait_line(std::string(kWaitingForExclusiveLeftOutput)));
  EXPECT_EQ(activations(), 1) << "it did not open beside the exclusive one";

  // The exclusive output's start returns; it releases the device, and then the fresh one opens.
  device.unblock_step(DeviceStep::start);
  Result<void> result = opened.get();
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_TRUE(capture.contains(kLateDeviceReleased));
  EXPECT_FALSE(capture.contains(kOpeningBesideLeftOutput));
  EXPECT_EQ(device.record().open_clients, 1) << "the late one had let go before the fresh one opened";
  stop_wasapi_output(std::move(fresh).value());
}

// A sound server that stops answering during a play holds the device's stop: the owner's
// stop returns after its bound, the producer is released at once, and the thread lets
// go of the device by itself once the server answers.
TEST_F(WasapiOutputTest, AStopTheDeviceHoldsReturnsAtItsBoundAndTheThreadEndsByItself) {
  device.set_draining(false);  // the device never plays: the producer ends up blocked in a send
  WasapiOutput out = start();
  ChunkSender tx = take_chunk_sender(out);
  ASSERT_TRUE(wait_until_opened(out, kDeadline).ok());
  // Sends until one fails. With no play, the output soon stops taking blocks and a send blocks.
  auto producer = std::async(std::launch::async, [&] {
    while (tx.send(ramp(192000)).ok()) {
    }
  });
  // 960000 frames, 5 s at 192 kHz, are now in the device.
  ASSERT_TRUE(device.wait_until([](const VirtualDeviceRecord& r) { return r.frames_written() >= 960000; }, kDeadline));

  // From here the stop step hangs.
  device.block_step(DeviceStep::stop);
  const auto began = std::chrono::steady_clock::now();
  // On its own thread, since the stop waits up to its bound.
  auto stopped = std::async(std::launch::async, [&] { stop_wasapi_output(std::move(out)); });
  EXPECT_EQ(producer.wait_for(kDeadline), std::future_status::ready) << "the blocked send failed";
  // Returns within its bound plus the deadline, and not before the bound, as the next line checks.
  ASSERT_EQ(stopped.wait_for(kOutputStopWait + kDeadline), std::future_status::ready);
  EXPECT_GE(std::chrono::steady_clock::now() - began, kOutputStopWait);
  EXPECT_TRUE(device.wait_blocked(DeviceStep::stop, 1, kDeadline));
  // The owner's stop printed only kOutputLeft, on standard error.
  EXPECT_EQ(capture.err_lines(), Lines{std::string(kOutputLeft)});
  EXPECT_EQ(device.record().open_clients, 1) << "still held by the thread inside the stop";

  // Once the stop returns, the thread releases the device and prints its release.
  device.unblock_step(DeviceStep::stop);
  EXPECT_TRUE(device.wait_until([](const VirtualDeviceRecord& r) { return r.open_clients == 0; }, kDeadline));
  EXPECT_TRUE(wait_line(kReleased));
}

TEST_F(WasapiOutputTest, DrainAndStopFailuresFollowTheirOwnPaths) {
  // The padding is unknown at the drain: a fixed 6-second wait instead.
  device.fail_step(DeviceStep::padding, device_error::kDeviceInvalidated);
  // The stop fails as well and is logged as an output thread error.
  device.fail_step(DeviceStep::stop, device_error::kFail);
  WasapiOutput out = start();
  { ChunkSender tx = take_chunk_sender(out); }
  ASSERT_TRUE(out.thread->join_for(kDeadline));
  // No "frames buffered" line, since the padding could not be read.
  EXPECT_EQ(capture.out_lines(), (Lines{"[WASAPI] Stream started: 192000Hz, Shared",
                                        "[WASAPI] Channel closed — flushing device buffer...",
                                        "[WASAPI] Flush complete"}));
  EXPECT_EQ(capture.err_lines(),
            (Lines{"[WASAPI] Padding query failed: The virtual device returned an error: The audio device has been removed or "
                   "disabled (0x88890004), sleeping 6s fallback",
                   "[WASAPI] Output thread error: Stop stream error: The virtual device returned an error: Virtual device "
                   "failure (0x80004005)"}));
  // Only the 6-s fallback, without the fixed 100 ms.
  EXPECT_EQ(clock.total_slept(), 6s);
  auto rec = device.record();
  EXPECT_EQ(rec.open_clients, 0) << "released all the same";
  EXPECT_EQ(calls_without_padding(rec).back(), "release endpoint");
  stop_wasapi_output(std::move(out));
}

TEST_F(WasapiOutputTest, DroppingTheHandleEndsAnIdleOutputByItself) {
  WasapiOutput out = start();
  ChunkSender tx = take_chunk_sender(out);  // kept: the queue stays open, no drain
  ASSERT_TRUE(wait_line("[WASAPI] Stream started: 192000Hz, Shared"));
  Lines names = thread_names();
  // The output's thread shows under its system name.
  EXPECT_NE(std::find(names.begin(), names.end(), "AudioOutput-WAS"), names.end());
  // Moves the thread handle out before the output is dropped, so the test joins the thread itself.
  ThreadHandle thread = std::move(*out.thread);
  out.thread.reset();
  { WasapiOutput dropped = std::move(out); }
  ASSERT_TRUE(thread.join_for(kDeadline));
  // Released with no drain, since the queue stayed open.
  EXPECT_EQ(capture.out_lines(), (Lines{"[WASAPI] Stream started: 192000Hz, Shared", kReleased}));
  EXPECT_EQ(calls_without_padding(device.record()), concat({kOpened, kReleasedCalls}));
  // The queue is closed once the thread has ended.
  EXPECT_FALSE(tx.send(ramp(1)).ok());
}

TEST(WasapiOutputDeathTest, TakingTheSenderTwiceIsFatal) {
  // The "threadsafe" style runs the death statement in a freshly started copy of the test binary,
  // which suits a program with threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  WasapiOutput out;
  // A bare output whose sender comes from a new queue.
  out.sender = make_output_queue().first;
  ChunkSender first = take_chunk_sender(out);
  // A second take aborts with this message.
  EXPECT_DEATH(take_chunk_sender(out), "sender already taken");
}

}  // namespace
}  // namespace lumirel
