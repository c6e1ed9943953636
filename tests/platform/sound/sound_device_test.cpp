/*
 * Checks device_error_text, which formats the failing system's name, its message and the code as
 * eight hex digits. It also checks that is_device_lost_text finds the lost-device codes inside a
 * longer error text. Lastly, stream_params_for must set buffer, period and flags by share mode.
 */
#include "platform/sound/sound_device.h"

#include <gtest/gtest.h>

namespace lumirel {
namespace {

// The text names the system whose call failed, never one that is not there.
TEST(SoundDevice, ErrorTextsNameTheSystemAndCarryTheCodeInTheFormCallersLookFor) {
  struct Case {
    const char* system;
    std::uint32_t code;
    const char* message;
    std::string text;
    bool lost;
  };
  // With an empty message the code stands alone without parentheses, and the system's name is used
  // exactly as passed.
  const Case cases[] = {
      {"ALSA", device_error::kDeviceInvalidated, "No such device", "ALSA returned an error: No such device (0x88890004)", true},
      {"ALSA", device_error::kResourcesInvalidated, "Suspended", "ALSA returned an error: Suspended (0x88890026)", true},
      {"ALSA", device_error::kDeviceInUse, "", "ALSA returned an error: 0x8889000A", false},
      {"The virtual device", 0x0000ABCD, "Odd", "The virtual device returned an error: Odd (0x0000ABCD)", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(device_error_text(c.system, c.code, c.message), c.text);
    EXPECT_EQ(is_device_lost_text("Padding: " + c.text), c.lost);
  }
  // A code one digit short is not taken for a lost device.
  EXPECT_FALSE(is_device_lost_text("0x8889000"));
}

TEST(SoundDevice, StreamParametersFollowTheMode) {
  StreamParams ex = stream_params_for(ShareMode::exclusive, 96000);
  EXPECT_EQ(ex.stream_flags, 0u);
  // Both modes ask for a 5 s buffer in 100-ns units. Exclusive mode also sets the period to that
  // length with no flags, while shared mode leaves the period at 0.
  EXPECT_EQ(ex.buffer_duration_100ns, 50'000'000);
  EXPECT_EQ(ex.periodicity_100ns, 50'000'000);
  EXPECT_EQ(ex.format.rate, 96000u);
  EXPECT_EQ(ex.format.block_align(), 8);

  StreamParams sh = stream_params_for(ShareMode::shared, 192000);
  EXPECT_EQ(sh.stream_flags, 0x88000000u);
  EXPECT_EQ(sh.buffer_duration_100ns, 50'000'000);
  EXPECT_EQ(sh.periodicity_100ns, 0);
}

}  // namespace
}  // namespace lumirel
