#include "main/command_environment.h"

#include <gtest/gtest.h>

#include "platform/sound/alsa_sound_device.h"

namespace lumirel {
namespace {

// The program's commands and every form that plays on the system's device without
// being given one (select_output_mode(), start_wasapi_output(rate, exclusive), the local
// start and stop) share one provider: a change to how the device is reached reaches all.
TEST(SystemCommandEnvironment, UsesTheProgramsOneSoundDeviceProviderAndTheSystemClock) {
  CommandEnvironment first = system_command_environment({}, nullptr);
  CommandEnvironment second = system_command_environment({}, nullptr);
  EXPECT_EQ(&first.devices, &system_sound_devices());
  EXPECT_EQ(&second.devices, &first.devices);
  EXPECT_EQ(&first.clock, &system_clock());
}

}  // namespace
}  // namespace lumirel
