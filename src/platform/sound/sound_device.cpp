/*
 * Builds the device-error text that callers parse, spots the two device-lost codes in such text,
 * and fills the stream parameters for each share mode from the shared constants.
 */
#include "platform/sound/sound_device.h"

#include <cstdio>

namespace lumirel {

std::string device_error_text(std::string_view system, std::uint32_t code, std::string_view message) {
  char hex[16];
  // "0x" plus 8 upper-case hex digits and the terminator need 11 bytes, so 16 always holds it;
  // code 0x88890004 prints as "0x88890004".
  std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(code));
  std::string text(system);
  text += " returned an error: ";
  if (message.empty()) return text + hex;
  text += message;
  text += " (";
  text += hex;
  text += ")";
  return text;
}

bool is_device_lost_text(std::string_view text) {
  // A plain substring search, so a code wrapped inside a longer message still counts as device
  // lost.
  return text.find("0x88890004") != std::string_view::npos ||
         text.find("0x88890026") != std::string_view::npos;
}

StreamParams stream_params_for(ShareMode mode, std::uint32_t rate) {
  StreamParams p;
  p.mode = mode;
  p.format.rate = rate;
  p.buffer_duration_100ns = kBufferDuration100ns;
  // Exclusive asks for a period equal to the whole buffer; shared passes 0.
  if (mode == ShareMode::exclusive) {
    p.stream_flags = kStreamFlagsExclusive;
    p.periodicity_100ns = kBufferDuration100ns;
  } else {
    p.stream_flags = kStreamFlagsShared;
    p.periodicity_100ns = 0;
  }
  return p;
}

}  // namespace lumirel
