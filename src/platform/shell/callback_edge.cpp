#include "platform/shell/callback_edge.h"

#include <string>

#include "common/log.h"

namespace lumirel::shell {

void log_callback_failure(std::string_view what, std::string_view why) noexcept {
  try {
    log::err("[Shell] " + std::string(what) + " failed: " + std::string(why));
  } catch (...) {
    // No memory for the line: nothing more can be told.
  }
}

}  // namespace lumirel::shell
