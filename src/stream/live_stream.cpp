#include "stream/live_stream.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "audio/wasapi_output.h"
#include "common/log.h"
#include "platform/net/http_status.h"
#include "platform/threads/thread.h"
#include "stream/stream_decode_thread.h"
#include "stream/stream_release_thread.h"

namespace lumirel {

HttpsRequest live_stream_request(const RadioSettings& settings, std::chrono::milliseconds head_timeout) {
  HttpsRequest request;
  request.url = "https://" + settings.address + std::string(kStreamPath);
  request.headers.push_back({std::string(kStreamAppHeader), std::string(kStreamAppValue)});
  request.basic_auth = BasicAuth{std::string(kStreamUser), settings.stream_password};
  request.head_timeout = head_timeout;
  return request;
}

std::string stream_returned_text(int status) { return std::string(kStreamReturnedPrefix) + describe_http_status(status); }

std::string stream_audio_line(std::uint32_t rate, bool exclusive) {
  return "[Stream] Audio: " + std::to_string(rate / 1000) + " kHz, " +
         (exclusive ? "WASAPI Exclusive (bit-perfect)" : "WASAPI Shared");
}

Result<void> wait_for_stream_buffering(const StreamReader& reader, const StreamStop& stop, Clock& clock) {
  const auto start = clock.now();
  for (;;) {
    if (is_stream_ready(reader)) return ok();
    if (stop.requested()) return fail(std::string(kStreamStoppedDuringBuffering));
    clock.sleep_for(kStreamBufferingPoll);
    const auto whole_seconds = std::chrono::duration_cast<std::chrono::seconds>(clock.now() - start).count();
    if (whole_seconds > kStreamBufferingLimitSeconds) return fail(std::string(kInitialBufferingTimeout));
  }
}

namespace {

// Starts one of the stream's threads and counts it as running until its body returns.
Result<void> spawn_stream_thread(const StreamStop& stop, std::string name, std::function<void()> body) {
  auto control = stop.control_ptr();
  control->thread_started();
  auto thread = spawn_thread(name, [control, body = std::move(body)] {
    struct Ended {
      LiveStreamControl& c;
      ~Ended() { c.thread_ended(); }
    } ended{*control};
    body();
  });
  if (!thread) {
    control->thread_ended();
    return fail("Failed to spawn " + name + " thread: " + thread.error());
  }
  return ok();  // the handle detaches: the stream's threads are never joined
}

Result<void> start_after_request(const LiveStreamContext& ctx, const StreamStop& stop, HttpsResponse response) {
  StreamReader reader = new_stream_reader(*ctx.clock);

  // std::function needs a copyable body; the response travels in a shared box.
  auto body = std::make_shared<std::optional<HttpsResponse>>(std::move(response));
  auto worker = spawn_stream_thread(stop, "StreamHttp", [body, stop, reader, wait = ctx.chunk_wait] {
    run_stream_http_thread(std::move(**body), stop, reader, wait);
    body->reset();
  });
  if (!worker) return worker;

  if (auto buffered = wait_for_stream_buffering(reader, stop, *ctx.clock); !buffered) return buffered;

  const OutputMode mode = select_output_mode(*ctx.devices);
  // A device lost while the stream plays ends the stream, not only its sound: nothing
  // would read what the worker goes on fetching. A stream already told to stop (its
  // watcher raises the output's flag only at its next look) has nothing to tell.
  OutputFailureHandler on_failure = [stop, told = ctx.on_output_failure](const std::string& text) {
    if (stop.requested()) return;
    stop.raise_own();
    if (told) told(text);
  };
  auto opened = start_wasapi_output(mode.rate, mode.exclusive, *ctx.devices, *ctx.clock, std::move(on_failure));
  if (!opened) return fail(std::move(opened).error());
  // A stop (or a later play) ends the wait for a device that does not answer at once.
  if (Result<void> device = wait_until_opened(opened.value(), kOutputOpenWait, [&stop] { return stop.requested(); });
      !device) {
    if (stop.requested()) device = fail(std::string(kStreamStoppedDuringBuffering));
    // The answer is the failure, so nothing of this start may go on: the HTTP worker
    // ends at its next look at the flag.
    stop.raise_own();
    (void)stop.control().wait_threads_ended(kStreamUnopenedEndWait);
    return device;
  }
  auto output = std::make_shared<std::optional<WasapiOutput>>(std::move(opened).value());
  ChunkSender sender = take_chunk_sender(**output);
  std::shared_ptr<std::atomic<bool>> output_stop = (*output)->stop;
  log::out(stream_audio_line(mode.rate, mode.exclusive));

  Clock* clock = ctx.clock;
  auto watcher = spawn_stream_thread(stop, "StreamRelease", [output, stop, clock, on_ended = ctx.on_ended] {
    release_stream_output(std::move(**output), stop, *clock, on_ended);
    output->reset();
  });
  if (!watcher) return watcher;  // the output goes with the unstarted body and stops

  auto sending = std::make_shared<std::optional<ChunkSender>>(std::move(sender));
  auto decoder =
      spawn_stream_thread(stop, "StreamDecode", [sending, output_stop, stop, reader, rate = mode.rate, clock] {
        // The queue stays open until the output knows whether this is a stop: the
        // release watcher looks only every 100 ms, and a queue that closed first would
        // be drained, seconds of stream after the stop.
        ChunkSender keeps_queue_open = (*sending)->clone();
        // The result is the thread's end state only; nothing reads it.
        (void)decode_stream(std::move(**sending), reader, stop, rate, *clock);
        if (stop.requested()) output_stop->store(true);
        sending->reset();
      });
  if (!decoder) return decoder;
  return ok();
}

}  // namespace

Result<void> start_live_stream(const LiveStreamContext& ctx, const StreamStop& stop) {
  HttpsClientOptions options;
  options.connect_timeout = kStreamConnectTimeout;
  options.keepalive_idle = kStreamKeepAliveIdle;
  options.ca_file = ctx.settings.ca_file;
  auto client = HttpsClient::create(options);
  if (!client) return fail(std::move(client).error());

  auto response = client->get(live_stream_request(ctx.settings, ctx.head_timeout), [&stop] { return stop.requested(); });
  if (!response) {
    if (stop.requested()) return fail(std::string(kStreamStoppedDuringBuffering));
    return fail(std::move(response).error());
  }
  if (response->status() < 200 || response->status() > 299) return fail(stream_returned_text(response->status()));

  auto started = start_after_request(ctx, stop, std::move(response).value());
  // A start that fails after its worker began must not leave it streaming into a ring
  // nobody reads: stop this stream alone.
  if (!started) stop.raise_own();
  return started;
}

}  // namespace lumirel
