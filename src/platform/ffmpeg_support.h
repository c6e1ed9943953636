#pragma once
// FFmpeg's C conventions turned into ours: error codes become text here, and the
// library's own log output is switched off so it never mixes with our tagged lines.

#include <string>

namespace lumirel {

// The library's message for a negative AVERROR code ("Invalid data found when
// processing input"); the number itself when the library has no message.
std::string av_error_text(int code);

// Silences FFmpeg's log for the whole process. Idempotent and thread-safe; every
// component that opens FFmpeg contexts calls it first.
void silence_ffmpeg_log() noexcept;

}  // namespace lumirel
