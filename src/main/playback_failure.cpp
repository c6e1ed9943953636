/*
 * Turns the ends of playbacks into page events: a failure payload naming the source with its text,
 * a one-time stream-stopped event, and a handler an output calls with its failure text. The
 * results of the emits are dropped.
 */
#include "main/playback_failure.h"

#include <nlohmann/json.hpp>

#include "common/utf8_text.h"

namespace lumirel {

namespace {

const char* source_name(PlaybackSource source) {
  switch (source) {
    case PlaybackSource::stream:
      return "stream";
    case PlaybackSource::ondemand:
      return "ondemand";
    case PlaybackSource::local:
      return "local";
    case PlaybackSource::stimmton:
      return "stimmton";
  }
  // This is reached only by a value outside the four listed cases, which is then reported as the
  // stream.
  return "stream";
}

}  // namespace

std::string playback_failure_payload(PlaybackSource source, std::string_view text) {
  nlohmann::ordered_json payload;
  payload["source"] = source_name(source);
  payload["text"] = utf8_lossy(text);
  return payload.dump();
}

void report_stream_stopped(const std::shared_ptr<EventSink>& events, LiveStreamControl* stream) {
  // take_playing runs before the sink check, so the stream's flag is used up even when there is no
  // sink.
  if (stream == nullptr || !stream->take_playing() || !events) return;
  (void)events->emit(kStreamStoppedEvent, "null");
}

OutputFailureHandler report_playback_failure(std::shared_ptr<EventSink> events, PlaybackSource source) {
  if (!events) return {};
  return [events = std::move(events), source](const std::string& text) {
    (void)events->emit(kPlaybackFailedEvent, playback_failure_payload(source, text));
  };
}

}  // namespace lumirel
