#include "ondemand/ondemand_session.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <cmath>
#include <cstdio>
#include <utility>

#include "common/log.h"
#include "ondemand/download_reader.h"
#include "ondemand/ondemand_decode_thread.h"
#include "ondemand/ondemand_download.h"
#include "pitch/analyzer.h"
#include "pitch/concert_pitch.h"

namespace lumirel {

namespace {

std::string tagged(std::string_view text) { return std::string(kOnDemandTag) + " " + std::string(text); }

// Ends a start that will not play: the download sees `finished` within about 100 ms
// (its transfer polls it), drops its connection and is waited for, as a stop waits for
// it. One stuck where it never looks at `finished` is left to end by itself: it owns
// what it touches, and the start answers.
Failure abandon(PlaybackControl& control, ThreadHandle& download, std::string text) {
  control.finish();
  if (!download.join_for(kOnDemandThreadsEndWait)) log::err(kOnDemandDownloadLeft);
  return fail(std::move(text));
}

// The output's stop flag, for a download that ends its playback before or after the
// output has started: the output then stops at once, as for a stop, instead of playing
// out what it still holds after the listener has been told the track ended.
class OutputCut {
 public:
  void attach(std::shared_ptr<std::atomic<bool>> stop) {
    std::lock_guard lock(mutex_);
    stop_ = std::move(stop);
    if (cut_ && stop_) stop_->store(true);
  }
  void cut() {
    std::lock_guard lock(mutex_);
    cut_ = true;
    if (stop_) stop_->store(true);
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<std::atomic<bool>> stop_;
  bool cut_ = false;
};

// Why a start was ended: a stop, or its download passing the track's bound.
std::string ended_text(const DownloadFailure& failure) {
  if (std::optional<std::string> why = failure.ending_playback()) return std::string(kDownloadFailed) + *why;
  return std::string(kDownloadStopped);
}

}  // namespace

OnDemandSession& OnDemandSession::operator=(OnDemandSession&& other) noexcept {
  if (this != &other) {
    if (control) control->finish();
    output = std::exchange(other.output, std::nullopt);
    control = std::move(other.control);
    download_thread = std::exchange(other.download_thread, std::nullopt);
    decode_thread = std::exchange(other.decode_thread, std::nullopt);
  }
  return *this;
}

OnDemandSession::~OnDemandSession() {
  // The output's own drop raises its stop flag; the thread handles detach.
  if (control) control->finish();
}

std::string pitching_line(double target_hz, double cents) {
  char text[160];
  std::snprintf(text, sizeof text, "Pitching %.1f Hz → %.1f Hz (%+.1f cents)", kCatalogueBaseHz, target_hz, cents);
  return tagged(text);
}

Result<OnDemandSession> start_ondemand_playback(const std::string& url, double target_hz,
                                                const OnDemandPlaybackEnv& env,
                                                std::shared_ptr<PlaybackControl> control) {
  if (Result<void> checked = check_track_url(url, env.radio.address); !checked.ok()) {
    return fail(std::move(checked).error());
  }
  // Refused before anything starts: SoundTouch misses, crashes on or never finishes a
  // shift far from the catalogue's base.
  if (!is_concert_pitch(target_hz)) return fail(std::string(kInvalidTargetPitch));
  const double cents = cents_between(kCatalogueBaseHz, target_hz);

  auto data = std::make_shared<DownloadBuffer>();
  auto done = std::make_shared<DownloadDone>(false);
  auto failure = std::make_shared<DownloadFailure>();
  OnDemandDownloadRequest request{url, env.radio.ca_file, env.connect_timeout, env.chunk_timeout,
                                  env.max_track_bytes};
  // A track that passes its bound ends where the listener reads why, as a lost device
  // ends it, and its sound with it.
  auto cut = std::make_shared<OutputCut>();
  DownloadEndsPlayback ended = [cut, told = env.on_output_failure](const std::string& text) {
    if (told) told(text);
    cut->cut();
  };
  Result<ThreadHandle> download = env.spawn("OnDemandDL", [request, control, data, done, failure, ended] {
    run_ondemand_download_thread(request, control, data, done, failure, ended);
  });
  if (!download.ok()) return fail("Failed to spawn download thread: " + std::move(download).error());

  Clock& clock = env.clock;
  const Clock::time_point wait_start = clock.now();
  while (true) {
    // The stop is looked at first: a stopped download also ends, and must not read as
    // one that is ready to play.
    if (control->is_finished()) return abandon(*control, *download, ended_text(*failure));
    if (data->size() > kStartBytesAbove) break;
    if (done->load()) {
      // A download that failed before its first byte (the server unreachable) has
      // nothing to play: the play fails with its reason instead of starting silence.
      if (data->size() == 0) {
        if (std::optional<std::string> why = failure->get()) {
          return abandon(*control, *download, std::string(kDownloadFailed) + *why);
        }
      }
      break;
    }
    auto waited = std::chrono::duration_cast<std::chrono::seconds>(clock.now() - wait_start).count();
    if (waited > kStartTimeoutSeconds) return abandon(*control, *download, std::string(kDownloadTimeout));
    clock.sleep_for(kStartCheckPause);
  }

  OutputMode mode = select_output_mode(env.devices);
  Result<WasapiOutput> output =
      start_wasapi_output(mode.rate, mode.exclusive, env.devices, clock, env.on_output_failure);
  if (!output.ok()) return abandon(*control, *download, std::move(output).error());
  cut->attach(output->stop);
  // A device that cannot be opened fails the play here; the download goes with it. A
  // stop meanwhile ends the wait at once, as it ends the download wait.
  if (Result<void> opened = wait_until_opened(output.value(), kOutputOpenWait, [&] { return control->is_finished(); });
      !opened.ok()) {
    if (control->is_finished()) return abandon(*control, *download, ended_text(*failure));
    return abandon(*control, *download, std::move(opened).error());
  }
  log::out(tagged("Audio: " + std::to_string(mode.rate / 1000) + " kHz, " +
                  (mode.exclusive ? "WASAPI Exclusive (bit-perfect)" : "WASAPI Shared")));
  // std::function needs a copyable body: the move-only sending end travels in a box.
  auto sender = std::make_shared<ChunkSender>(take_chunk_sender(output.value()));
  log::out(pitching_line(target_hz, cents));

  Clock* decode_clock = &clock;
  const std::uint32_t output_rate = mode.rate;
  auto report = std::make_shared<DecodeStartReport>();
  Result<ThreadHandle> decode =
      env.spawn("OnDemandDecode", [sender, data, done, control, cents, output_rate, decode_clock, report] {
        (void)decode_ondemand_track(std::move(*sender), data, done, control, cents, output_rate, *decode_clock,
                                    report);
      });
  if (!decode.ok()) {
    // The body never ran: drop its sending end and release the device.
    sender.reset();
    stop_wasapi_output(std::move(output).value());
    return abandon(*control, *download, "Failed to spawn decode thread: " + std::move(decode).error());
  }
  // A body that gives no audio (an error page the server sent in place of the track, a
  // cut or damaged file) fails the play with the decoder's text, as an own file does;
  // the decode thread has ended then.
  if (report->wait(kOnDemandFirstBlockWait, [&] { return control->is_finished(); }) ==
          DecodeStartReport::Outcome::ended &&
      report->failure()) {
    stop_wasapi_output(std::move(output).value());
    if (!decode->join_for(kOnDemandThreadsEndWait)) log::err(kOnDemandDecodeLeft);
    return abandon(*control, *download, *report->failure());
  }

  OnDemandSession session;
  session.output.emplace(std::move(output).value());
  session.control = std::move(control);
  session.download_thread.emplace(std::move(download).value());
  session.decode_thread.emplace(std::move(decode).value());
  return session;
}

Result<OnDemandSession> start_ondemand_playback(const std::string& url, double target_hz,
                                                const OnDemandPlaybackEnv& env) {
  return start_ondemand_playback(url, target_hz, env, std::make_shared<PlaybackControl>());
}

void stop_ondemand_session(OnDemandSession session, Clock& clock) {
  // The output learns of the stop before the decode thread can leave because of it:
  // a queue that closes then is cut, not drained as if the track had ended.
  if (session.output && session.output->stop) session.output->stop->store(true);
  if (session.control) session.control->finish();
  if (std::optional<WasapiOutput> output = std::exchange(session.output, std::nullopt)) {
    stop_wasapi_output(std::move(*output));
  }
  // A moment for each thread to see the stop; then wait for it, both within one bound
  // of real time. Results are not read; a handle let go detaches.
  const auto deadline = std::chrono::steady_clock::now() + kOnDemandThreadsEndWait;
  auto join_by_deadline = [&](ThreadHandle& thread, std::string_view left) {
    const auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (!thread.join_for(std::max(rest, std::chrono::milliseconds::zero()))) log::err(left);
  };
  if (std::optional<ThreadHandle> thread = std::exchange(session.download_thread, std::nullopt)) {
    clock.sleep_for(kStopJoinPause);
    join_by_deadline(*thread, kOnDemandDownloadLeft);
  }
  if (std::optional<ThreadHandle> thread = std::exchange(session.decode_thread, std::nullopt)) {
    clock.sleep_for(kStopJoinPause);
    join_by_deadline(*thread, kOnDemandDecodeLeft);
  }
  log::out(tagged("Session stopped"));
}

}  // namespace lumirel
