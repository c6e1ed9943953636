#pragma once
// The decode loop of a retuned playback read through the container decoder (a local
// file, a catalogue track while it downloads): packet by packet through the playback
// chain into the output queue, with the position, seek requests and stop requests of
// its PlaybackControl, then the end sequence and the drain wait. Runs on the playback's
// decode thread.

#include <cstdint>
#include <string>
#include <string_view>

#include "audio/audio_decoder.h"
#include "audio/output_queue.h"
#include "common/result.h"
#include "platform/threads/clock.h"
#include "playback/decode_start_report.h"
#include "playback/playback_control.h"
#include "common/source_reads.h"

namespace lumirel {

// How the "Decoding" line states the length.
enum class DurationStyle {
  seconds,       // "{tag} Decoding: 44100Hz, 2ch, 12.5s"
  milliseconds,  // "{tag} Decoding: 44100Hz, 2 ch, 12500ms"
};

// What differs between the sources that share this loop.
struct DecodeLoopTexts {
  std::string_view tag;  // "[Local]", "[OnDemand]"
  DurationStyle duration_style = DurationStyle::seconds;
};

struct DecodeLoopParams {
  double cents = 0.0;
  std::uint32_t output_rate = 192000;
  std::uint16_t day_of_year = 0;
  // Told when the first block is in the output queue; none: nobody waits for it.
  DecodeStartReport* start_report = nullptr;
  // Marks every packet read and seek (where the loop waits on its source); none: no one
  // asks.
  SourceReads* source_reads = nullptr;
};

// The result of a source that decodes to its end without a single sample.
inline constexpr std::string_view kNoAudioDecoded = "Decode: no audio in the file";

// How long after the start of decoding (or its stated end) the drain wait ends: the
// device buffer holds about 5 s and the output plays it out after the last chunk.
inline constexpr std::uint64_t kDrainGraceMs = 2000;
inline constexpr Clock::duration kDrainPoll = std::chrono::milliseconds(100);

// Runs the loop to its end. Takes the sending end over and drops it when decoding is
// over, before the drain wait. The position is the time since decoding began (moved by
// seeks), never beyond a stated length. A failure after audio was sent (a file damaged
// partway) ends like the end of the file: what was decoded plays out, the position
// following the clock up to the end of what was sent, and only then does the playback
// read as over. Every way out sets `control.finished` after the sending end is gone.
// Returns success (the end, a stop, the output gone), or "Packet: {e}" (also printed as
// "{tag} Packet: {e}"), "Decode: {e}", the conversion's text, or kNoAudioDecoded.
Result<void> run_decode_loop(DecoderHandle& decoder, ChunkSender sender, PlaybackControl& control,
                             const DecodeLoopParams& params, const DecodeLoopTexts& texts, Clock& clock);

// The "Decoding" line, without the converter's " → {rate}Hz" when the rates agree.
std::string decoding_line(const DecodeLoopTexts& texts, std::uint32_t rate, std::uint16_t channels,
                          std::uint64_t duration_ms, std::uint32_t output_rate);

// Whole milliseconds from `since` to `now`, 0 when the clock reads earlier.
std::uint64_t elapsed_ms(Clock::time_point since, Clock::time_point now) noexcept;

}  // namespace lumirel
