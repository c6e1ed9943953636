#include "platform/ffmpeg_support.h"

#include <mutex>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/log.h>
}

namespace lumirel {

std::string av_error_text(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  if (av_strerror(code, text, sizeof text) < 0 || text[0] == '\0') {
    return "error " + std::to_string(code);
  }
  return text;
}

namespace {
void discard_log_line(void*, int, const char*, va_list) {}
}  // namespace

void silence_ffmpeg_log() noexcept {
  static std::once_flag once;
  std::call_once(once, [] {
    av_log_set_level(AV_LOG_QUIET);
    // The level alone still lets a few library paths print; the callback catches them.
    av_log_set_callback(discard_log_line);
  });
}

}  // namespace lumirel
