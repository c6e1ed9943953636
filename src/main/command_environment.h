#pragma once
// What the command bodies borrow from the application: the sound devices, the clock,
// the radio server's settings, where events to the page go and how the now-playing feed
// connects. Production fills it with the real ones; tests bring virtual devices, a
// manual clock, a stand-in server and a recording event sink.

#include <functional>
#include <memory>

#include "common/result.h"
#include "ondemand/ondemand_download.h"
#include "platform/threads/clock.h"
#include "platform/events/event_sink.h"
#include "platform/net/radio_settings.h"
#include "platform/sound/sound_device.h"
#include "platform/threads/thread.h"
#include "platform/net/websocket_client.h"

namespace lumirel {

// Gives the radio server's settings, or why they cannot be had (the shell's source names
// the settings file it could not read). Called by the commands that reach the server,
// when they need the settings, from any command thread; only those commands fail when it
// does, and the next of them asks again.
using RadioSettingsSource = std::function<Result<RadioSettings>()>;

// A source that always gives `settings`.
RadioSettingsSource fixed_radio_settings(RadioSettings settings);

// Asks `source` until it first succeeds and keeps that answer for every later call.
// Thread-safe: concurrent first callers ask once at a time.
RadioSettingsSource remember_radio_settings(RadioSettingsSource source);

// Starts the thread a task command runs on; the dispatcher lets go of the handle.
using TaskSpawner = std::function<Result<ThreadHandle>(std::string name, std::function<void()> body)>;

// Everything here must outlive every command task (the application's own values do).
struct CommandEnvironment {
  SoundDeviceProvider& devices;
  Clock& clock;
  RadioSettingsSource radio;
  std::shared_ptr<EventSink> events;
  std::shared_ptr<WebSocketClient> websocket;
  TaskSpawner spawn_task = spawn_thread;
  // The most a catalogue track may download (a test sets less than the program's 1 GiB).
  std::uint64_t max_track_bytes = kMaxTrackBytes;
};

// The settings through env.radio; a missing source fails like an unreadable one.
Result<RadioSettings> radio_settings(const CommandEnvironment& env);

// The system's sound devices and clock, the real WebSocket client; `radio` is asked
// when a command first needs the settings, and its first success is kept.
CommandEnvironment system_command_environment(RadioSettingsSource radio, std::shared_ptr<EventSink> events);

}  // namespace lumirel
