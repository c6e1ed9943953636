#include "stream/stream_release_thread.h"

#include "common/log.h"
#include "platform/memory/freed_memory.h"

namespace lumirel {

void release_stream_output(WasapiOutput output, const StreamStop& stop, Clock& clock) noexcept {
  while (!stop.requested()) clock.sleep_for(kStreamReleasePoll);
  stop_wasapi_output(std::move(output));
  log::out(kStreamDeviceReleased);
  // The last of the stream's buffers went with the output.
  return_freed_memory();
}

}  // namespace lumirel
