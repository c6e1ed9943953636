#include "stream/stream_release_thread.h"

#include "common/log.h"
#include "platform/memory/freed_memory.h"

namespace lumirel {

void release_stream_output(WasapiOutput output, const StreamStop& stop, Clock& clock,
                           const std::function<void()>& on_ended) noexcept {
  bool ended = false;
  while (!stop.requested()) {
    // Looked at after the stop: an output that a stop ended is no end of the stream.
    if (output.thread && output.thread->finished() && !stop.requested()) {
      ended = true;
      stop.raise_own();
      break;
    }
    clock.sleep_for(kStreamReleasePoll);
  }
  stop_wasapi_output(std::move(output));
  log::out(kStreamDeviceReleased);
  // The last of the stream's buffers went with the output.
  return_freed_memory();
  if (ended && on_ended) on_ended();
}

}  // namespace lumirel
