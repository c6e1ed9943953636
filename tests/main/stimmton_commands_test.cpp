// test-labels: concurrency
#include "main/stimmton_commands.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "common/log.h"
#include "platform/sound/virtual_sound_device.h"
#include "support/audio_fixtures.h"
#include "support/command_caller.h"
#include "support/eventually.h"
#include "support/held_devices.h"
#include "support/temp_dir.h"

namespace lumirel {
namespace {

using namespace std::chrono_literals;
using testing_support::CommandCaller;
using testing_support::eventually;
using testing_support::resolved;

// The tone commands through the dispatcher; a start can be held inside its turn at its
// device probe.
class StimmtonCommandsTest : public ::testing::Test {
 protected:
  void TearDown() override {
    devices.release();
    EXPECT_EQ(commands.call("stop_stimmton"), resolved("null"));
    EXPECT_EQ(commands.call("stop_local"), resolved("null"));
    EXPECT_TRUE(no_client_open());
  }

  bool no_client_open() {
    return virtual_devices.wait_until([](const VirtualDeviceRecord& r) { return r.open_clients == 0; }, 20s);
  }
  static std::size_t index_of(const std::vector<std::string>& lines, std::string_view text) {
    return std::size_t(std::find(lines.begin(), lines.end(), text) - lines.begin());
  }

  log::ScopedCapture capture;
  ManualClock clock;
  VirtualSoundDevice virtual_devices{clock};
  testing_support::HeldDevices devices{virtual_devices};
  CommandEnvironment env{devices, clock, fixed_radio_settings({}), nullptr, nullptr};
  CommandCaller commands{env};
};

// The stop comes after the tone's start is under way but before its session is
// stored: it must end that tone, not find an empty slot and let it sound on. Ended
// before its device opened, the start stops waiting for it and makes no tone at all.
TEST_F(StimmtonCommandsTest, AStopWhileTheToneStartsEndsThatTone) {
  devices.hold();
  auto start = commands.invoke("start_stimmton", R"({"hz":440})");
  ASSERT_TRUE(devices.wait_waiting(1));
  auto stop = commands.invoke("stop_stimmton");
  EXPECT_FALSE(stop.box->wait(0ms)) << "the stop waits for the start's turn";
  devices.release();
  EXPECT_EQ(start.box->wait(), resolved("null"));
  EXPECT_EQ(stop.box->wait(), resolved("null"));
  EXPECT_FALSE(commands.state().stimmton_session->lock()->has_value());
  EXPECT_TRUE(no_client_open()) << "no tone sounds after both answered";
  EXPECT_FALSE(capture.contains("[Stimmton] Audio: 192 kHz, WASAPI Shared"));
  EXPECT_EQ(virtual_devices.record().frames_written(), 0u);
}

// Two overlapping starts: the first is ended before the second begins its stop step;
// ended before its device opened, it makes no tone, so only the second one sounds.
TEST_F(StimmtonCommandsTest, OverlappingStartsLeaveOneToneAndEndTheOtherInFull) {
  devices.hold();
  auto first = commands.invoke("start_stimmton", R"({"hz":440})");
  ASSERT_TRUE(devices.wait_waiting(1));
  auto second = commands.invoke("start_stimmton", R"({"hz":432})");
  ASSERT_TRUE(eventually([&] { return commands.state().starts->queued() == 2; }));
  devices.release();
  EXPECT_EQ(first.box->wait(), resolved("null"));
  EXPECT_EQ(second.box->wait(), resolved("null"));

  auto out = capture.out_lines();
  const std::size_t second_begun = index_of(out, "[Stimmton] A4 = 432.00 Hz");
  ASSERT_LT(second_begun, out.size());
  EXPECT_LT(index_of(out, "[Stimmton] A4 = 440.00 Hz"), second_begun);
  EXPECT_EQ(std::count(out.begin(), out.end(), "[Stimmton] Audio: 192 kHz, WASAPI Shared"), 1) << "one tone";
  EXPECT_GT(index_of(out, "[Stimmton] Audio: 192 kHz, WASAPI Shared"), second_begun);
  EXPECT_TRUE(commands.state().stimmton_session->lock()->has_value());
  EXPECT_TRUE(virtual_devices.wait_until([](const VirtualDeviceRecord& r) { return r.open_clients == 1; }, 20s));
}

TEST_F(StimmtonCommandsTest, TheToneStopsALocalTrackBeforeItSounds) {
  testing_support::TempDir dir;
  auto wav = dir.file("tone.wav");
  testing_support::write_wav(wav, testing_support::make_sine(440.0, 5.0));
  ASSERT_EQ(commands.call("play_local_track", R"({"path":")" + wav.string() + R"("})"), resolved("null"));
  EXPECT_EQ(commands.call("start_stimmton", R"({"hz":428.7})"), resolved("null"));
  auto out = capture.out_lines();
  EXPECT_LT(index_of(out, "[Local] Session stopped"), index_of(out, "[Stimmton] A4 = 428.70 Hz"));
  EXPECT_EQ(commands.call("get_local_position"), resolved("null"));
  EXPECT_EQ(commands.call("stop_stimmton"), resolved("null"));
  out = capture.out_lines();
  // The tone's stop lines in their order.
  std::size_t fade = index_of(out, "[Stimmton] Fade-out complete");
  std::size_t stopped = index_of(out, "[Stimmton] Stopped");
  ASSERT_LT(stopped, out.size());
  EXPECT_LT(fade, stopped);
  EXPECT_EQ(commands.call("stop_stimmton"), resolved("null")) << "the second finds nothing";
}

}  // namespace
}  // namespace lumirel
