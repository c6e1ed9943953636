#pragma once
// The decode thread of a local playback: the file through the container decoder and
// the shared decode loop, or for m4a and aac files the native reader's loop.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "audio/audio_decoder.h"
#include "audio/mf_decoder.h"
#include "audio/output_queue.h"
#include "common/result.h"
#include "platform/threads/clock.h"
#include "playback/decode_start_report.h"
#include "playback/playback_control.h"
#include "common/source_reads.h"

namespace lumirel {

inline constexpr std::string_view kLocalNativeTag = "[Local/Native]";

// How long a start waits (real time) on its file: from the beginning of its opening to
// its first block in the output queue, the time the sound device takes to open not
// counted. Opening, probing and decoding that far takes milliseconds, unless the file's
// medium does not answer.
inline constexpr std::chrono::milliseconds kLocalFirstBlockWait{5000};

// A local file opened and probed for its decode loop: through the container decoder,
// or for m4a and aac files through the native reader (exactly one of the two). Dropping
// it closes the file.
struct OpenedLocalFile {
  std::optional<DecoderHandle> container;
  std::optional<MfDecoder> native;

  std::uint32_t sample_rate() const noexcept;
};

// Opens and probes the file at `path`, through the native reader when `native` is set.
// The container path takes the lowercased extension of the file name as the decoder's
// hint ("flac" when the name has none). Fails with `cannot_open` followed by the
// system's reason when the file cannot be opened (a path with a NUL in it names no
// file), with the decoder's opening text, or with the native reader's own text. Blocks
// for as long as the file takes to answer.
Result<OpenedLocalFile> open_local_file(const std::string& path, bool native, std::string_view cannot_open);

// Thread body over a file opened already. Takes the file and the sending end over;
// whatever the way out, the sending end is dropped and then `control->finished` set.
// Fails with the decode loop's texts (native path: its own). `report` (optional) learns
// of the first block sent, or of the end with its result when no block came; `reads`
// (optional) marks every read of the file. `clock` paces the position and the drain
// wait and must outlive the call.
Result<void> decode_opened_local_file(OpenedLocalFile file, ChunkSender sender,
                                      std::shared_ptr<PlaybackControl> control, double cents,
                                      std::uint32_t output_rate, Clock& clock,
                                      std::shared_ptr<DecodeStartReport> report = nullptr,
                                      std::shared_ptr<SourceReads> reads = nullptr);

// The same, opening the file first: fails with "Open: {e}" when it cannot be opened, or
// with the opening texts above.
Result<void> decode_local_file(ChunkSender sender, std::string path, std::shared_ptr<PlaybackControl> control,
                               double cents, std::uint32_t output_rate, bool native, Clock& clock,
                               std::shared_ptr<DecodeStartReport> report = nullptr);

}  // namespace lumirel
