#pragma once
// The system's sound devices through ALSA. Exclusive mode is the hardware device of the
// default card ("hw": no conversion, exact rate, S32_LE, 2 channels), held from
// Initialize until the client is released, so a busy or incapable card refuses it.
// Shared mode is ALSA's "default" device, where the sound system converts.

#include <memory>
#include <string>

#include "platform/sound/sound_device.h"

namespace lumirel {

struct AlsaDeviceNames {
  std::string exclusive = "hw";
  std::string shared = "default";
};

std::unique_ptr<SoundDeviceProvider> make_alsa_sound_devices(AlsaDeviceNames names = {});

// The program's sound devices: ALSA's, with the names above, made on the first call and
// kept for the process. Every caller that plays on the system's device takes this one,
// so that a change to how the device is reached reaches them all.
SoundDeviceProvider& system_sound_devices();

}  // namespace lumirel
