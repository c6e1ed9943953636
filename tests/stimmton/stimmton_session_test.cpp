// test-labels: concurrency
#include "stimmton/stimmton_session.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/log.h"
#include "platform/sound/virtual_sound_device.h"
#include "stimmton/stimmton_generator.h"
#include "support/eventually.h"

namespace lumirel {
namespace {

using namespace std::chrono_literals;
using testing_support::eventually;
using Lines = std::vector<std::string>;

const std::string kReleased = "[WASAPI] Device released";

// The lines among `wanted` that were printed, in the order they were printed.
Lines in_order(const Lines& printed, const Lines& wanted) {
  Lines out;
  for (const auto& line : printed) {
    if (std::find(wanted.begin(), wanted.end(), line) != wanted.end()) out.push_back(line);
  }
  return out;
}

class StimmtonSessionTest : public ::testing::Test {
 protected:
  StimmtonSession start(double hz) {
    auto started = start_stimmton_session(hz, device, clock);
    EXPECT_TRUE(started.ok());
    return std::move(started).value();
  }

  // Runs the stop on a helper thread so that a stop that never returns fails the test
  // with a message instead of hanging the run.
  void stop_within_deadline(StimmtonSession session) {
    std::atomic<bool> returned{false};
    std::thread stopper([&, s = std::move(session)]() mutable {
      stop_stimmton_session(std::move(s));
      returned.store(true);
    });
    if (!eventually([&] { return returned.load(); }, 20s)) {
      std::fprintf(stderr, "stop_stimmton_session did not return within 20 s\n");
      std::_Exit(1);
    }
    stopper.join();
  }

  bool wait_frames(std::uint64_t frames) {
    return device.wait_until([&](const VirtualDeviceRecord& r) { return r.frames_written() >= frames; },
                             20s);
  }

  log::ScopedCapture capture;
  ManualClock clock;
  VirtualSoundDevice device{clock};
};

TEST_F(StimmtonSessionTest, PlaysOnTheAcceptedModeAndStopsAfterTheFadeOut) {
  struct Case {
    const char* name;
    std::function<void(VirtualSoundDevice&)> setup;
    double hz;
    std::string a4_line;
    std::string audio_line;
    std::string initialize_call;
  };
  const Case cases[] = {
      {"exclusive 192 kHz", [](auto& d) { d.accept(192000, ShareMode::exclusive); }, 440.0,
       "[Stimmton] A4 = 440.00 Hz", "[Stimmton] Audio: 192 kHz, WASAPI Exclusive",
       "initialize 192000 exclusive"},
      {"exclusive 96 kHz", [](auto& d) { d.accept(96000, ShareMode::exclusive); }, 428.7,
       "[Stimmton] A4 = 428.70 Hz", "[Stimmton] Audio: 96 kHz, WASAPI Exclusive",
       "initialize 96000 exclusive"},
      {"shared", [](auto&) {}, 880.0, "[Stimmton] A4 = 880.00 Hz",
       "[Stimmton] Audio: 192 kHz, WASAPI Shared", "initialize 192000 shared"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    capture.sink().clear();
    VirtualSoundDevice dev{clock};
    dev.keep_samples(VirtualSoundDevice::kAllFrames);
    c.setup(dev);
    auto started = start_stimmton_session(c.hz, dev, clock);
    ASSERT_TRUE(started.ok());
    ASSERT_TRUE(dev.wait_until([](const VirtualDeviceRecord& r) { return r.frames_written() >= 20000; },
                               20s));
    stop_within_deadline(std::move(started).value());

    VirtualDeviceRecord record = dev.record();
    EXPECT_NE(std::find(record.calls.begin(), record.calls.end(), c.initialize_call), record.calls.end());
    EXPECT_EQ(record.samples.front(), 0);
    for (std::size_t i = 0; i < record.samples.size(); i += 2) {
      ASSERT_EQ(record.samples[i], record.samples[i + 1]) << "frame " << i / 2;
    }
    EXPECT_GT(*std::max_element(record.samples.begin(), record.samples.end()), 2147000000);

    const Lines tone_lines = {c.a4_line, c.audio_line, std::string(kStimmtonFadeOutComplete), kReleased,
                              std::string(kStimmtonStopped)};
    EXPECT_EQ(in_order(capture.out_lines(), tone_lines), tone_lines);
  }
}

// 1e308 Hz once sounded as noise under a line of 47 digits without " Hz".
TEST_F(StimmtonSessionTest, APitchOutsideTheConcertPitchesOpensNothing) {
  for (double hz : {0.0, -440.0, 0.001, 219.99, 880.01, 4000.0, 1e6, 1e308, std::nan(""), double(INFINITY)}) {
    SCOPED_TRACE(hz);
    Result<StimmtonSession> started = start_stimmton_session(hz, device, clock);
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error(), "Invalid Stimmton pitch");
  }
  EXPECT_TRUE(capture.lines().empty());
  EXPECT_TRUE(device.record().calls.empty()) << "the device is not even probed";
}

// Whatever phase the tone is in, a stop ends what the device plays within the fade-out
// and one receive wait of the output: the buffered tone is cut, never played out. The
// virtual clock moves only while the output waits, so the time from the stop to the end
// of the stop is the time the device went on sounding.
TEST_F(StimmtonSessionTest, AStopCutsTheToneInEveryPhaseOfItsLife) {
  constexpr std::uint64_t kBufferFrames = 960000;  // 5 s at 192 kHz
  constexpr auto kFadeOut = 50ms;
  constexpr auto kReceiveWait = 50ms;
  struct Case {
    const char* name;
    std::function<bool(const VirtualDeviceRecord&)> ready;
  };
  const Case cases[] = {
      {"right after the start", [](const VirtualDeviceRecord&) { return true; }},
      {"while the device buffer first fills",
       [](const VirtualDeviceRecord& r) { return r.frames_written() >= 192000; }},
      {"with the device buffer full",
       [](const VirtualDeviceRecord& r) { return r.frames_written() >= kBufferFrames + 192000; }},
  };
  // Where the stop meets the tone's threads varies from run to run: a few rounds each.
  for (int round = 0; round < 3; ++round) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", round " + std::to_string(round));
      capture.sink().clear();
      ManualClock phase_clock;
      VirtualSoundDevice dev{phase_clock};
      auto started = start_stimmton_session(440.0, dev, phase_clock);
      ASSERT_TRUE(started.ok());
      ASSERT_TRUE(dev.wait_until(c.ready, 20s));
      // The stop is raised before the clock is read: the threads that run on meanwhile
      // can only make the time measured shorter, never longer.
      started->stop_flag->store(true);
      const Clock::time_point stopped_at = phase_clock.now();
      stop_within_deadline(std::move(started).value());

      const auto sounded = phase_clock.now() - stopped_at;
      EXPECT_LE(sounded, kFadeOut + kReceiveWait);
      EXPECT_FALSE(capture.contains("[WASAPI] Channel closed — flushing device buffer..."));
      const Lines stop_lines = {std::string(kStimmtonFadeOutComplete), kReleased, std::string(kStimmtonStopped)};
      EXPECT_EQ(in_order(capture.out_lines(), stop_lines), stop_lines);
    }
  }
}

// A device that silently stops playing: its buffer never empties, the output thread
// waits for room for ever, the queue fills and the tone thread blocks in its send. The
// stop must still return, by stopping the output after its bounded wait.
TEST_F(StimmtonSessionTest, StopReturnsWhenTheDeviceNeverDrains) {
  device.set_buffer_frames(4096);
  device.set_draining(false);
  StimmtonSession session = start(440.0);
  ASSERT_TRUE(wait_frames(4096));
  stop_within_deadline(std::move(session));

  EXPECT_FALSE(capture.contains(kStimmtonFadeOutComplete));
  const Lines expected = {kReleased, std::string(kStimmtonStopped)};
  EXPECT_EQ(in_order(capture.out_lines(), expected), expected);
  VirtualDeviceRecord record = device.record();
  EXPECT_EQ(record.frames_written(), 4096u);
  EXPECT_EQ(record.calls.back(), "release endpoint");
}

// A sound server that stops answering holds the device's stop: the tone's stop still
// returns, within its bounds, and the output lets go of the device once the server
// answers again.
TEST_F(StimmtonSessionTest, StopReturnsWhenTheDeviceHoldsItsStop) {
  device.set_buffer_frames(4096);
  device.set_draining(false);  // the tone thread ends up blocked in a send
  StimmtonSession session = start(440.0);
  ASSERT_TRUE(wait_frames(4096));
  device.block_step(DeviceStep::stop);
  stop_within_deadline(std::move(session));

  EXPECT_TRUE(capture.contains(kStimmtonStopped));
  EXPECT_EQ(capture.err_lines(), Lines{std::string(kOutputLeft)});
  EXPECT_TRUE(device.wait_blocked(DeviceStep::stop, 1, 20s));
  EXPECT_EQ(device.record().open_clients, 1);
  device.unblock_step(DeviceStep::stop);
  EXPECT_TRUE(device.wait_until([](const VirtualDeviceRecord& r) { return r.open_clients == 0; }, 20s));
}

// A device that cannot be opened fails the start with the opening's text: no tone
// thread is started and the device is not held.
TEST_F(StimmtonSessionTest, AnOutputThatCannotOpenFailsTheStartAndLeavesNothing) {
  device.fail_step(DeviceStep::initialize, device_error::kFail);
  auto started = start_stimmton_session(440.0, device, clock);
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error(), "Initialize error: The virtual device returned an error: Virtual device failure (0x80004005)");
  EXPECT_FALSE(capture.contains("[Stimmton] Audio: 192 kHz, WASAPI Shared"));
  EXPECT_EQ(device.record().open_clients, 0);
  EXPECT_EQ(device.record().frames_written(), 0u);
}

TEST_F(StimmtonSessionTest, DroppingRaisesBothStopFlagsAndWaitsForNothing) {
  std::shared_ptr<std::atomic<bool>> stop_flag;
  {
    StimmtonSession session = start(440.0);
    ASSERT_TRUE(wait_frames(20000));
    stop_flag = session.stop_flag;
    ASSERT_FALSE(stop_flag->load());
  }
  EXPECT_TRUE(stop_flag->load());
  // The output thread releases the device by itself; the tone thread ends and lets go
  // of its share of the flag.
  EXPECT_TRUE(device.wait_until(
      [](const VirtualDeviceRecord& r) { return !r.calls.empty() && r.calls.back() == "release endpoint"; },
      20s));
  EXPECT_TRUE(eventually([&] { return stop_flag.use_count() == 1; }));
  EXPECT_FALSE(capture.contains(kStimmtonStopped));
}

}  // namespace
}  // namespace lumirel
