/*
 * Copies the response body into the ring until the end, a failure, a timeout or a stop. The ring
 * is always marked finished afterwards, including after an exception, so the decoder's read_stream
 * returns 0 once it has drained the ring.
 */
#include "stream/stream_http_thread.h"

#include <optional>
#include <string>

#include "common/log.h"

namespace lumirel {

void pump_stream_body(HttpsResponse&& body, const StreamStop& stop, const StreamReader& reader,
                      std::chrono::milliseconds chunk_wait) {
  {
    // Moving the response into this scope closes it before the ring is finished.
    HttpsResponse response = std::move(body);  // closed at the end of this scope
    const StopCheck stopped = [&stop] { return stop.requested(); };
    bool more = true;
    // The stop is checked before each chunk, and the same check is passed to next_chunk so that a
    // stop cuts its wait short.
    while (more && !stop.requested()) {
      BodyChunk chunk = response.next_chunk(chunk_wait, stopped);
      switch (chunk.kind) {
        case BodyChunk::Kind::data: push_stream_bytes(reader, chunk.bytes); break;
        case BodyChunk::Kind::failed:
          log::err(std::string(kStreamErrorPrefix) + chunk.error);
          more = false;
          break;
        case BodyChunk::Kind::timed_out:
          log::err(kStreamTimeout);
          more = false;
          break;
        case BodyChunk::Kind::end:
        case BodyChunk::Kind::stopped: more = false; break;
      }
    }
  }
  // This runs on every exit from the loop, so the decoder sees the end even after a stop.
  finish_stream_buffer(reader);
  log::out(kStreamHttpThreadStopped);
}

void run_stream_http_thread(HttpsResponse&& body, const StreamStop& stop, const StreamReader& reader,
                            std::chrono::milliseconds chunk_wait) noexcept {
  // The catch blocks finish the ring too; finishing again has no further effect, because
  // mark_finished only sets a flag.
  try {
    pump_stream_body(std::move(body), stop, reader, chunk_wait);
  } catch (const std::exception& e) {
    // Whatever broke, the decode side must not wait for bytes that never come.
    finish_stream_buffer(reader);
    log::err(std::string(kStreamErrorPrefix) + e.what());
  } catch (...) {
    finish_stream_buffer(reader);
    log::err(std::string(kStreamErrorPrefix) + "unknown failure");
  }
}

}  // namespace lumirel
