#include "support/process_wide_values.h"

#include <chrono>
#include <cstdio>
#include <mutex>

#include "audio/wasapi_output.h"
#include "metadata/now_playing_feed.h"
#include "schumann/schumann_switch.h"
#include "support/eventually.h"

namespace lumirel::testing_support {

namespace {

// A left output ends as soon as its device answers; the tests let theirs go, and this is
// far beyond what that takes on a busy machine.
constexpr auto kLeftOutputsEnd = std::chrono::seconds(20);

}  // namespace

void reset_process_wide_values() {
  {
    std::lock_guard lock(NOW_PLAYING.mutex);
    NOW_PLAYING.song.reset();
  }
  if (is_schumann_enabled()) flip_schumann_enabled();
  store_schumann_hz(0.0);
  if (!eventually([] { return left_output_count() == 0; }, kLeftOutputsEnd)) {
    std::fprintf(stderr, "[test support] %d output threads that earlier tests left still run\n", left_output_count());
  }
}

}  // namespace lumirel::testing_support
