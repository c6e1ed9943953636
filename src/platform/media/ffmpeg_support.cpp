/*
 * Adapts FFmpeg's C conventions to ours. av_error_text turns an AVERROR code into text.
 * prepare_ffmpeg loads the library and applies the process-wide log and allocation settings once.
 * refuse_nested_inputs replaces a format context's io_open, so any further input the data names
 * fails to open with EPERM.
 */
#include "platform/media/ffmpeg_support.h"

#include <cerrno>
#include <mutex>

#include "platform/media/ffmpeg_library.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

namespace lumirel {

std::string av_error_text(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  // When av_strerror fails or writes nothing, the number itself is returned, for example "error
  // -42".
  if (av_strerror(code, text, sizeof text) < 0 || text[0] == '\0') {
    return "error " + std::to_string(code);
  }
  return text;
}

namespace {
void discard_log_line(void*, int, const char*, va_list) {}

int refuse_open(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) { return AVERROR(EPERM); }
}  // namespace

Result<void> prepare_ffmpeg() noexcept {
  // A failed load returns before the once flag is touched, so the settings are made by the first
  // call that finds the library loaded.
  if (auto loaded = load_ffmpeg(); !loaded) return loaded;
  static std::once_flag once;
  std::call_once(once, [] {
    av_log_set_level(AV_LOG_QUIET);
    // The level alone still lets a few library paths print; the callback catches them.
    av_log_set_callback(discard_log_line);
    av_max_alloc(kFfmpegMaxAllocBytes);
  });
  return ok();
}

void refuse_nested_inputs(AVFormatContext* format) noexcept { format->io_open = refuse_open; }

}  // namespace lumirel
