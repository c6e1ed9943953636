#pragma once
// The decode thread of a local playback: the file through the container decoder and
// the shared decode loop, or for m4a and aac files the native reader's loop.

#include <cstdint>
#include <memory>
#include <string>

#include "audio/output_queue.h"
#include "common/result.h"
#include "platform/threads/clock.h"
#include "playback/playback_control.h"

namespace lumirel {

inline constexpr std::string_view kLocalNativeTag = "[Local/Native]";

// Thread body. Takes the sending end over. Fails with "Open: {e}" when the file cannot
// be opened, with the decoder's opening text, "Decode: {e}" or the conversion's text.
// Whatever the way out, the sending end is dropped and then `control->finished` set.
// `clock` paces the position and the drain wait and must outlive the call.
Result<void> decode_local_file(ChunkSender sender, std::string path, std::shared_ptr<PlaybackControl> control,
                               double cents, std::uint32_t output_rate, bool native, Clock& clock);

}  // namespace lumirel
