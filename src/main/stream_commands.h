#pragma once
// The live-stream commands: play_stream (the stream with its now-playing feed),
// stop_stream and get_now_playing, over the parts of the shared state they touch.

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "common/result.h"
#include "metadata/now_playing_task.h"
#include "platform/clock.h"
#include "platform/event_sink.h"
#include "platform/radio_settings.h"
#include "platform/slot.h"
#include "platform/sound_device.h"
#include "platform/websocket_client.h"
#include "stream/stream_control.h"

namespace lumirel {

// The fields of the application state these commands use, shared with it.
struct StreamCommandState {
  // True whenever no live stream is meant to play; true at start.
  std::shared_ptr<std::atomic<bool>> stream_stop = std::make_shared<std::atomic<bool>>(true);
  std::shared_ptr<Slot<NowPlayingTask>> now_playing_task = std::make_shared<Slot<NowPlayingTask>>();
  // The stream begun last, so every stop reaches it even after stream_stop is cleared.
  std::shared_ptr<LiveStreams> live_streams = std::make_shared<LiveStreams>();
};

// What they borrow from the application; the devices and the clock outlive every stream.
struct StreamCommandEnvironment {
  SoundDeviceProvider& devices;
  Clock& clock;
  RadioSettings radio;
  std::shared_ptr<EventSink> events;
  std::shared_ptr<WebSocketClient> websocket;
};

// Gives the threads of a live stream time to see the stop.
inline constexpr std::chrono::milliseconds kStreamStopPause{300};

// The live stream's part of every stop: sets stream_stop and raises the own flag of the
// stream begun last. Returns at once.
void raise_stream_stop(StreamCommandState& state) noexcept;

// Takes the feed's handle out and aborts it ("[Metadata] Stopped"); nothing when empty.
void stop_now_playing_feed(StreamCommandState& state);

// The stop rule runs first (`stop_all_playback`: it must call raise_stream_stop and
// stop_now_playing_feed). Then starts the now-playing feed and the live stream; answers
// "null" or the start's failure text. The feed keeps running after a failed start,
// unless a stop came meanwhile; a feed still held from an overlapping start is aborted.
Result<std::string> play_stream(StreamCommandState& state, StreamCommandEnvironment& env,
                                const std::function<void()>& stop_all_playback);

// raise_stream_stop, a 300 ms pause on env.clock, stop_now_playing_feed; answers "null".
std::string stop_stream(StreamCommandState& state, StreamCommandEnvironment& env);

// "null" before the feed's first song, else {"artist":…,"title":…}.
std::string get_now_playing();

}  // namespace lumirel
