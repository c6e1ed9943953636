#pragma once
// Starting the station's live stream: the authenticated request, the hand-over of the
// body to the HTTP worker, the buffering wait, the output, and the decode thread and
// device-release watcher. Once started, the stream keeps no session: its threads end
// through its StreamStop.

#include <chrono>
#include <functional>
#include <optional>
#include <string_view>

#include "audio/wasapi_output.h"
#include "common/result.h"
#include "platform/threads/clock.h"
#include "platform/net/https_client.h"
#include "platform/net/radio_settings.h"
#include "platform/sound/sound_device.h"
#include "stream/reader.h"
#include "stream/stream_control.h"
#include "stream/stream_http_thread.h"

namespace lumirel {

inline constexpr std::string_view kStreamPath = "/listen/orvanta_lumirel/orvantalumirel";
inline constexpr std::string_view kStreamUser = "ovr";
inline constexpr std::string_view kStreamAppHeader = "x-ovr-app";
inline constexpr std::string_view kStreamAppValue = "orvanta-player";
inline constexpr std::chrono::milliseconds kStreamConnectTimeout{30'000};
inline constexpr std::chrono::seconds kStreamKeepAliveIdle{10};
// A server that takes the connection and never answers would otherwise hold the start
// until the next stop; the same bound as for every later chunk.
inline constexpr std::chrono::milliseconds kStreamHeadTimeout{30'000};
inline constexpr std::chrono::milliseconds kStreamBufferingPoll{50};
// The wait fails once the elapsed time, in whole seconds, exceeds this.
inline constexpr std::int64_t kStreamBufferingLimitSeconds = 10;
// A start whose device cannot be opened waits this long (real time) for the threads it
// began; each ends at its next look at the stop flag.
inline constexpr std::chrono::milliseconds kStreamUnopenedEndWait{10'000};

inline constexpr std::string_view kStreamReturnedPrefix = "Stream returned ";
inline constexpr std::string_view kStreamStoppedDuringBuffering = "Stream stopped during buffering";
inline constexpr std::string_view kInitialBufferingTimeout = "Initial buffering timeout";

// What the live stream borrows from the application.
struct LiveStreamContext {
  RadioSettings settings;  // the server's address and the stream password
  // Both must outlive the stream's threads (the application's own ones do).
  SoundDeviceProvider* devices = nullptr;
  Clock* clock = &system_clock();
  std::chrono::milliseconds head_timeout = kStreamHeadTimeout;
  std::chrono::milliseconds chunk_wait = kStreamChunkWait;
  // Called on the output thread when the device fails once the stream plays (see
  // OutputFailureHandler), after the stream's own stop has been raised: its worker,
  // decoder and watcher end as at a stop. Must not block.
  OutputFailureHandler on_output_failure;
  // Called on the stream's watcher thread once the stream has ended by itself (the
  // station ended its body, or the decoder gave up) and what was buffered has played
  // out, with no stop before; its threads end as at a stop. Must not block.
  std::function<void()> on_ended;
};

// The request as sent: the password travels in the Authorization header only.
HttpsRequest live_stream_request(const RadioSettings& settings, std::chrono::milliseconds head_timeout);

// "Stream returned 401 Unauthorized", with the standard phrase whatever the server sent.
std::string stream_returned_text(int status);

// "[Stream] Audio: 192 kHz, WASAPI Exclusive (bit-perfect)" / "…, WASAPI Shared".
std::string stream_audio_line(std::uint32_t rate, bool exclusive);

// Polls every 50 ms until at least 256 KiB are buffered. Readiness is tested before the
// stop, so bytes that arrive together with a stop still start the stream. Fails with
// "Stream stopped during buffering", or "Initial buffering timeout" once more than 10
// whole seconds have passed on `clock`. Does not look at whether the body has ended.
Result<void> wait_for_stream_buffering(const StreamReader& reader, const StreamStop& stop, Clock& clock);

// Runs the start and returns once the device has opened and the three threads run, or
// with the failure text: the HTTP client's, "Stream returned {status}", a buffering
// failure, or the output's (its opening's included: "Initialize error: …"). A stop
// while the head is awaited ends the start with "Stream stopped during buffering".
// Every failure after the HTTP worker began stops that worker; a device that cannot be
// opened also waits for it to end. Blocks the caller.
Result<void> start_live_stream(const LiveStreamContext& ctx, const StreamStop& stop);

}  // namespace lumirel
