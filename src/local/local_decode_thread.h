#pragma once
// The decode thread of a local playback: the file through the container decoder and
// the shared decode loop, or for m4a and aac files the native reader's loop.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "audio/output_queue.h"
#include "common/result.h"
#include "platform/threads/clock.h"
#include "playback/decode_start_report.h"
#include "playback/playback_control.h"

namespace lumirel {

inline constexpr std::string_view kLocalNativeTag = "[Local/Native]";

// How long a start waits (real time) for the decode thread's first block before it
// answers anyway: decoding that far takes milliseconds, unless the file's medium hangs.
inline constexpr std::chrono::milliseconds kLocalFirstBlockWait{5000};

// Thread body. Takes the sending end over. Fails with "Open: {e}" when the file cannot
// be opened, with the decoder's opening text, or the decode loop's texts (native path:
// its own). Whatever the way out, the sending end is dropped and then `control->finished`
// set. `report` (optional) learns of the first block sent, or of the end with its result
// when no block came. `clock` paces the position and the drain wait and must outlive the
// call.
Result<void> decode_local_file(ChunkSender sender, std::string path, std::shared_ptr<PlaybackControl> control,
                               double cents, std::uint32_t output_rate, bool native, Clock& clock,
                               std::shared_ptr<DecodeStartReport> report = nullptr);

}  // namespace lumirel
