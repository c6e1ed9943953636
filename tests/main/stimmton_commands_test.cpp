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

// The stop comes after the tone's output is under way but before its session is
// stored: it must end that tone, not find an empty slot and let it sound on.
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
  EXPECT_TRUE(capture.contains("[Stimmton] Stopped"));
  EXPECT_TRUE(no_client_open()) << "no tone sounds after both answered";
}

// Two overlapping starts: the first is ended and joined before the second begins its
// stop step, so one tone sounds and no tone is cut off unjoined.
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
  std::size_t first_stopped = index_of(out, "[Stimmton] Stopped");
  ASSERT_LT(first_stopped, out.size());
  EXPECT_LT(index_of(out, "[Stimmton] Fade-out complete"), first_stopped);
  EXPECT_LT(first_stopped, index_of(out, "[Stimmton] A4 = 432.00 Hz"));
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
