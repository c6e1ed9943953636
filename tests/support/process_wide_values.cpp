#include "support/process_wide_values.h"

#include <mutex>

#include "metadata/now_playing_feed.h"
#include "schumann/schumann_switch.h"

namespace lumirel::testing_support {

void reset_process_wide_values() {
  {
    std::lock_guard lock(NOW_PLAYING.mutex);
    NOW_PLAYING.song.reset();
  }
  if (is_schumann_enabled()) flip_schumann_enabled();
  store_schumann_hz(0.0);
}

}  // namespace lumirel::testing_support
