#pragma once
// A playback that its sound device ends while it plays is told to the page, which shows
// the text where the listener looks (the live view's status, the player bar), as it
// shows a start that failed. So is a live stream that ends in any other way than by
// the failure of its device: the live view shows it as playing until told otherwise.

#include <memory>
#include <string>
#include <string_view>

#include "audio/wasapi_output.h"
#include "main/start_gate.h"
#include "platform/events/event_sink.h"
#include "stream/stream_control.h"

namespace lumirel {

// The event, with the payload {"source":"stream"|"ondemand"|"local","text":"…"}.
inline constexpr std::string_view kPlaybackFailedEvent = "playback-failed";

// The event's payload; invalid UTF-8 in `text` becomes U+FFFD.
std::string playback_failure_payload(PlaybackSource source, std::string_view text);

// A handler for the output of a playback of `source` that emits the event. The emit
// only posts it to the page, so the handler does not block; an emit that fails (no
// window) is dropped, the output's own log line has said it all.
OutputFailureHandler report_playback_failure(std::shared_ptr<EventSink> events, PlaybackSource source);

// The event of a live stream that played and has ended: stopped by stop_stream or by the
// stop rule of another start, or ended by itself. Its payload is null.
inline constexpr std::string_view kStreamStoppedEvent = "stream-stopped";

// Emits kStreamStoppedEvent when `stream` had answered its start and nobody has told of
// its end yet (LiveStreamControl::take_playing); at most once a stream. Does not block.
void report_stream_stopped(const std::shared_ptr<EventSink>& events, LiveStreamControl* stream);

}  // namespace lumirel
