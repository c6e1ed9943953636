#pragma once
// FFmpeg's C conventions turned into ours: error codes become text here, and the
// library is loaded and its process-wide settings made once, before the first context is
// opened.

#include <cstddef>
#include <string>

#include "common/result.h"

struct AVFormatContext;

namespace lumirel {

// The library's message for a negative AVERROR code ("Invalid data found when
// processing input"); the number itself when the library has no message.
std::string av_error_text(int code);

// The largest block FFmpeg may allocate at once. Real audio never needs more: the
// biggest single allocations are the packet index of a day-long file and a cover
// picture, both far below. A tag that states a length of gigabytes (a RIFF INFO entry
// near 2^31, say) then fails its allocation, and the file fails to open, instead of
// taking that much memory before anything is decoded.
inline constexpr std::size_t kFfmpegMaxAllocBytes = std::size_t{256} << 20;

// Loads FFmpeg (load_ffmpeg, ffmpeg_library.h), then silences its log for the whole
// process and caps its single allocations at kFfmpegMaxAllocBytes. Idempotent and
// thread-safe; every component that opens FFmpeg contexts calls it first, and fails
// with its text (the library is missing, or a function of it) before any other FFmpeg
// call.
Result<void> prepare_ffmpeg() noexcept;

// Makes `format` read its own input and nothing else. Some readers open further
// inputs that the data names: a playlist's segments, a reference to another file. A
// local file or a download that is such a playlist would then make the decoder fetch
// any URL or open any path (a FIFO among them) that its author chose. Every such open
// fails instead; the format context's own input is not affected.
void refuse_nested_inputs(AVFormatContext* format) noexcept;

}  // namespace lumirel
