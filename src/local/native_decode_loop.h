#pragma once
// The decode loop of m4a and aac files: float blocks from the native reader through the
// playback chain into the output queue. No seeking; when the reader states no length,
// the drain wait follows the clock for a fixed time instead.

#include <cstdint>
#include <memory>

#include "audio/mf_decoder.h"
#include "audio/output_queue.h"
#include "common/result.h"
#include "platform/threads/clock.h"
#include "playback/decode_start_report.h"
#include "playback/playback_control.h"
#include "common/source_reads.h"

namespace lumirel {

// Without a stated length the wait ends once this much has passed since it began: the
// device buffer (5 s) has then played out.
inline constexpr Clock::duration kNativeUnknownLengthDrain = std::chrono::seconds(8);

// Takes the decoder and the sending end over; the sending end is dropped before the
// drain wait and `control->finished` is set on every way out after it. Succeeds, except
// for a file that gives no audio at all (kNoAudioDecoded) or a chain that cannot be set
// up. `report`, when given, learns of the first block sent; `reads`, when given, marks
// every read of the file.
Result<void> decode_local_native(MfDecoder decoder, std::uint32_t source_rate, std::uint16_t channels,
                                 std::uint32_t output_rate, double cents,
                                 std::shared_ptr<PlaybackControl> control, ChunkSender sender, Clock& clock,
                                 DecodeStartReport* report = nullptr, SourceReads* reads = nullptr);

}  // namespace lumirel
