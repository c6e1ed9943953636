#include "main/command_environment.h"

#include "platform/alsa_sound_device.h"

namespace lumirel {

CommandEnvironment system_command_environment(RadioSettings radio, std::shared_ptr<EventSink> events) {
  static std::unique_ptr<SoundDeviceProvider> devices = make_alsa_sound_devices();
  return CommandEnvironment{*devices, system_clock(), std::move(radio), std::move(events),
                            make_beast_websocket_client()};
}

CommandEnvironment system_command_environment(RadioSettingsSource radio, std::shared_ptr<EventSink> events) {
  CommandEnvironment env = system_command_environment(RadioSettings{}, std::move(events));
  env.radio_source = std::move(radio);
  return env;
}

}  // namespace lumirel
