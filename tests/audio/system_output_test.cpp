// test-labels: sound-server
// The output's forms without a device argument, on the program's own sound devices
// (system_sound_devices(), ALSA's), into the tests' own sound server; skips itself where
// the tests' environment names none or it does not answer, so that it never plays into
// a user's own server. It plays silence: on a machine with a card, exclusive mode is
// the card itself.
#include "audio/wasapi_output.h"

#include <gtest/gtest.h>

#include "common/log.h"
#include "platform/sound/alsa_sound_device.h"
#include "support/sound_server.h"

namespace lumirel {
namespace {

using namespace std::chrono_literals;

TEST(SystemOutput, TheFormsWithoutADeviceOpenPlayAndReleaseTheProgramsDevice) {
  LUMIREL_NEEDS_TESTS_SOUND_SERVER();
  log::ScopedCapture capture;
  const OutputMode mode = select_output_mode();
  Result<WasapiOutput> started = start_wasapi_output(mode.rate, mode.exclusive);
  ASSERT_TRUE(started.ok()) << started.error();
  WasapiOutput out = std::move(started).value();
  Result<void> opened = wait_until_opened(out, 20s);
  ASSERT_TRUE(opened.ok()) << opened.error();
  {
    // A quarter second of silence into the device, then the producer leaves.
    ChunkSender tx = take_chunk_sender(out);
    AudioChunk block;
    block.channels = 2;
    block.samples.assign(std::size_t{mode.rate} / 4 * 2, 0);
    ASSERT_TRUE(tx.send(std::move(block)).ok()) << ::testing::PrintToString(capture.err_lines());
  }
  stop_wasapi_output(std::move(out));
  EXPECT_TRUE(capture.contains("[WASAPI] Stream started: " + std::to_string(mode.rate) + "Hz, " +
                               (mode.exclusive ? "Exclusive (bit-perfect)" : "Shared")));
  EXPECT_TRUE(capture.contains("[WASAPI] Device released"));
  EXPECT_EQ(capture.err_lines(), std::vector<std::string>{});
  // The same choice as on the provider the program's commands are given.
  EXPECT_EQ(select_output_mode(system_sound_devices()), mode);
}

}  // namespace
}  // namespace lumirel
