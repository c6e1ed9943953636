#pragma once
// The live stream's HTTP worker: pulls the response body chunk by chunk into the ring
// until the body ends, fails, stalls or a stop comes, then finishes the ring so a
// decode thread waiting in a read is released.

#include <chrono>
#include <string_view>

#include "platform/net/https_client.h"
#include "stream/reader.h"
#include "stream/stream_control.h"

namespace lumirel {

// Longest wait for one chunk; it starts afresh for every chunk.
inline constexpr std::chrono::milliseconds kStreamChunkWait{30'000};

inline constexpr std::string_view kStreamErrorPrefix = "[Stream] Error: ";
inline constexpr std::string_view kStreamTimeout = "[Stream] Timeout";
inline constexpr std::string_view kStreamHttpThreadStopped = "[Stream] HTTP thread stopped";

// Pushes every chunk into `reader`. A stop ends a chunk wait too (within 100 ms), so a
// stopped stream never keeps its connection, and the station's credentials, open. The
// response is closed before the ring is finished and the end line printed.
void pump_stream_body(HttpsResponse&& body, const StreamStop& stop, const StreamReader& reader,
                      std::chrono::milliseconds chunk_wait = kStreamChunkWait);

// Thread body around pump_stream_body.
void run_stream_http_thread(HttpsResponse&& body, const StreamStop& stop, const StreamReader& reader,
                            std::chrono::milliseconds chunk_wait = kStreamChunkWait) noexcept;

}  // namespace lumirel
