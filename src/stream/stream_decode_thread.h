#pragma once
// The live stream's decode thread: Ogg from the ring, decoded, brought to the layout and
// rate of the stream's start (a chained stream may change them at a new link), made
// stereo, converted to the output rate, mixed with the Schumann pulses and sent to the
// output queue. The stream comes from the station already tuned, so there is no pitch
// shift here.

#include <cstdint>
#include <string_view>

#include "audio/output_queue.h"
#include "common/result.h"
#include "platform/threads/clock.h"
#include "stream/reader.h"
#include "stream/stream_control.h"

namespace lumirel {

inline constexpr std::string_view kStreamTag = "[Stream]";
inline constexpr std::string_view kStreamFormatHint = "ogg";
inline constexpr std::string_view kStreamDecoderStopped = "[Stream] Decoder thread stopped";
inline constexpr std::string_view kDecodeErrorPrefix = "Decode error: ";

// "[Stream] Decoding: 44100Hz, 2 ch → output 192000Hz (resampling)".
std::string stream_decoding_line(std::uint32_t source_rate, std::uint16_t channels, std::uint32_t output_rate);
// "[Stream] Sinc resampler: 44100→192000 Hz (ratio 4.3537)".
std::string stream_resampler_line(std::uint32_t source_rate, std::uint32_t output_rate);

// Runs until the stop, the end of the data (the ring finished and drained), a failed
// send (the output has gone), or a failure, which is the result: the decoder's opening
// text, "Decode error: {e}" or the conversion's text. Nothing prints the failures. The
// sending end goes with the return, so the output plays out and releases the device.
// `clock` gives the day of the year for the pulses.
Result<void> decode_stream(ChunkSender sender, StreamReader reader, const StreamStop& stop,
                           std::uint32_t output_rate, Clock& clock);

}  // namespace lumirel
