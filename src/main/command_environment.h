#pragma once
// What the command bodies borrow from the application: the sound devices, the clock,
// the radio server's settings, where events to the page go and how the now-playing feed
// connects. Production fills it with the real ones; tests bring virtual devices, a
// manual clock, a stand-in server and a recording event sink.

#include <functional>
#include <memory>

#include "common/result.h"
#include "platform/clock.h"
#include "platform/event_sink.h"
#include "platform/radio_settings.h"
#include "platform/sound_device.h"
#include "platform/websocket_client.h"

namespace lumirel {

// Gives the radio server's settings when a command first needs them (the settings file
// is read then, never at start-up).
using RadioSettingsSource = std::function<Result<RadioSettings>()>;

struct CommandEnvironment {
  SoundDeviceProvider& devices;
  Clock& clock;
  RadioSettings radio;
  std::shared_ptr<EventSink> events;
  std::shared_ptr<WebSocketClient> websocket;
  RadioSettingsSource radio_source = {};
};

// The system's sound devices and clock, the real WebSocket client.
CommandEnvironment system_command_environment(RadioSettings radio, std::shared_ptr<EventSink> events);
// The same, with the settings read from `radio` when first needed.
CommandEnvironment system_command_environment(RadioSettingsSource radio, std::shared_ptr<EventSink> events);

}  // namespace lumirel
