#include "local/local_session.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <utility>

#include "common/log.h"
#include "common/utf8_text.h"
#include "local/file_extension.h"
#include "local/folder_scan.h"
#include "local/local_decode_thread.h"
#include "pitch/analyzer.h"
#include "pitch/concert_pitch.h"
#include "platform/sound/alsa_sound_device.h"

namespace lumirel {

namespace {

std::string local_line(std::string_view text) { return std::string(kLocalTag) + " " + std::string(text); }

// Whole, however large: 1e308 has 309 digits before its point.
std::string one_decimal(double value, bool with_sign) {
  const char* format = with_sign ? "%+.1f" : "%.1f";
  std::string text(static_cast<std::size_t>(std::snprintf(nullptr, 0, format, value)), '\0');
  std::snprintf(text.data(), text.size() + 1, format, value);
  return text;
}

// The lowercased extension of the path's final component, "flac" when it has none or
// it is not text.
std::string playback_extension(const std::string& path) {
  std::optional<std::string_view> ext = file_name_extension(final_component(path));
  if (!ext || !is_valid_utf8(*ext)) return "flac";
  return ascii_lowercase(*ext);
}

// The opening of the file on a thread of its own, handed to the start that waits for
// it. A start that stops waiting (it was ended, or the file did not answer) abandons
// the box: what the opener delivers later is dropped on the opener's thread.
class LocalOpening {
 public:
  void deliver(Result<OpenedLocalFile> opened) {
    std::unique_lock lock(mutex_);
    if (abandoned_) return;  // `opened` goes with this call, on the opener's thread
    result_.emplace(std::move(opened));
    lock.unlock();
    changed_.notify_all();
  }

  // Waits (real time) until the opening is delivered, `given_up` answers true (looked at
  // every 20 ms) or `timeout` has passed; nothing in the last two cases.
  std::optional<Result<OpenedLocalFile>> wait(std::chrono::milliseconds timeout,
                                              const std::function<bool()>& given_up) {
    constexpr auto kGivenUpPoll = std::chrono::milliseconds(20);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock lock(mutex_);
    while (!result_) {
      if (given_up()) return std::nullopt;
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) return std::nullopt;
      changed_.wait_for(lock, std::min<std::chrono::steady_clock::duration>(kGivenUpPoll, deadline - now));
    }
    return std::exchange(result_, std::nullopt);
  }

  void abandon() {
    std::optional<Result<OpenedLocalFile>> late;  // closed here, outside the lock
    std::lock_guard lock(mutex_);
    abandoned_ = true;
    late = std::exchange(result_, std::nullopt);
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool abandoned_ = false;
  std::optional<Result<OpenedLocalFile>> result_;
};

// Waits up to `limit` (real time) for a decode thread that has been told to stop; one
// that sits in a read of its file for kLocalReadLeftAfter is left at once. True when it
// ended.
bool join_decode_thread(ThreadHandle& thread, const SourceReads* reads, std::chrono::milliseconds limit) {
  constexpr auto kLook = std::chrono::milliseconds(20);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (thread.join_for(std::clamp(left, std::chrono::milliseconds::zero(), kLook))) return true;
    if (reads && reads->current() >= kLocalReadLeftAfter) {
      log::err(kLocalDecodeLeftInRead);
      return false;
    }
    if (left <= kLook) {
      log::err(kLocalDecodeLeft);
      return false;
    }
  }
}

}  // namespace

LocalSession& LocalSession::operator=(LocalSession&& other) noexcept {
  if (this != &other) {
    if (control) control->finish();
    output = std::exchange(other.output, std::nullopt);
    control = std::move(other.control);
    decode_thread = std::exchange(other.decode_thread, std::nullopt);
    source_reads = std::move(other.source_reads);
  }
  return *this;
}

LocalSession::~LocalSession() {
  // The output's own drop raises its stop flag; the thread handle detaches.
  if (control) control->finish();
}

double local_pitch_cents(std::optional<double> source_hz, double target_hz) {
  if (!source_hz) {
    log::out(local_line("No Kammerton — passthrough"));
    return 0.0;
  }
  if (!is_concert_pitch(*source_hz) || !is_concert_pitch(target_hz)) {
    // A measurement no analysis gives (zero, negative, far off) has no shift the pitch
    // shifter serves; SoundTouch must never see such a ratio.
    log::out(local_line("Invalid Kammerton (" + one_decimal(*source_hz, false) + "→" +
                        one_decimal(target_hz, false) + " Hz) — passthrough"));
    return 0.0;
  }
  const double cents = cents_between(*source_hz, target_hz);
  log::out(local_line("Pitch: " + one_decimal(*source_hz, false) + "→" + one_decimal(target_hz, false) +
                      " Hz (" + one_decimal(cents, true) + "¢)"));
  return cents;
}

Result<LocalSession> start_local_playback(const std::string& path, std::optional<double> source_hz,
                                          double target_hz, const LocalPlaybackEnv& env,
                                          std::shared_ptr<PlaybackControl> control) {
  const std::string ext = playback_extension(path);
  if (is_lossy_extension(ext)) return fail(lossy_format_text(ext));
  // Refused whether or not there is a source pitch to shift from: the page passes the
  // listener's pitch as typed, and a play should not depend on the file for that answer.
  if (!is_concert_pitch(target_hz)) return fail(std::string(kInvalidTargetPitch));
  const bool native = is_native_extension(ext);
  const auto given_up = [&] { return control->is_finished(); };

  // The file is opened on a thread of its own and waited for here, as long as the file
  // answers within the bound and nobody ends the start: a read that does not return
  // stays on that thread.
  using SteadyClock = std::chrono::steady_clock;
  const SteadyClock::time_point file_wait_start = SteadyClock::now();
  auto opening = std::make_shared<LocalOpening>();
  Result<ThreadHandle> opener = env.spawn("LocalOpen", [opening, path, native] {
    opening->deliver(open_local_file(path, native, "Cannot open: "));
  });
  if (!opener.ok()) return fail("Failed to spawn decode thread: " + std::move(opener).error());
  std::optional<Result<OpenedLocalFile>> opened = opening->wait(kLocalFirstBlockWait, given_up);
  if (!opened) {
    opening->abandon();
    if (given_up()) return fail(std::string(kLocalStartGivenUp));
    control->finish();
    log::err(kLocalFileLeft);
    return fail(std::string(kLocalFileNotAnswering));
  }
  const auto file_waited = std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - file_wait_start);
  opener->detach();  // it has delivered and ends now
  if (!opened->ok()) return fail(std::move(*opened).error());
  auto file = std::make_shared<OpenedLocalFile>(std::move(*opened).value());
  log::out(local_line("Source: " + std::to_string(file->sample_rate()) + " Hz"));

  OutputMode mode = select_output_mode(env.devices);
  Result<WasapiOutput> output =
      start_wasapi_output(mode.rate, mode.exclusive, env.devices, env.clock, env.on_output_failure);
  if (!output.ok()) return fail(std::move(output).error());
  // A device that cannot be opened fails the play here, before any decoding begins; a
  // start ended meanwhile stops waiting at once.
  if (Result<void> opened_output = wait_until_opened(output.value(), kOutputOpenWait, given_up); !opened_output.ok())
    return fail(std::move(opened_output).error());
  log::out(local_line("Audio: " + std::to_string(mode.rate / 1000) + " kHz, " +
                      (mode.exclusive ? "WASAPI Exclusive (bit-perfect)" : "WASAPI Shared")));
  // std::function needs a copyable body: the move-only sending end and file travel in
  // boxes.
  auto sender = std::make_shared<ChunkSender>(take_chunk_sender(output.value()));

  const double cents = local_pitch_cents(source_hz, target_hz);
  Clock* clock = &env.clock;
  const std::uint32_t output_rate = mode.rate;
  auto report = std::make_shared<DecodeStartReport>();
  auto reads = std::make_shared<SourceReads>();
  Result<ThreadHandle> thread =
      env.spawn("LocalDecode", [sender, file, control, cents, output_rate, clock, report, reads]() {
        (void)decode_opened_local_file(std::move(*file), std::move(*sender), control, cents, output_rate, *clock,
                                       report, reads);
      });
  if (!thread.ok()) {
    // The body never ran: drop its sending end, release the device, keep nothing.
    sender.reset();
    stop_wasapi_output(std::move(output).value());
    return fail("Failed to spawn decode thread: " + std::move(thread).error());
  }
  // A file that opens but gives no audio fails the play with its text, as a failed open
  // does; the thread has ended then. One that gives nothing within what is left of the
  // file's bound fails as not answering, its thread left in its read.
  const auto first_block_wait = std::max(kLocalFirstBlockWait - file_waited, std::chrono::milliseconds::zero());
  const DecodeStartReport::Outcome begun = report->wait(first_block_wait, given_up);
  if (begun == DecodeStartReport::Outcome::timed_out ||
      (begun == DecodeStartReport::Outcome::ended && report->failure())) {
    // The output first, as a stop does: what the thread sends from now on is cut.
    if (output->stop) output->stop->store(true);
    control->finish();
    stop_wasapi_output(std::move(output).value());
    if (begun == DecodeStartReport::Outcome::timed_out) {
      log::err(kLocalFileLeft);
      thread->detach();
      return fail(std::string(kLocalFileNotAnswering));
    }
    (void)join_decode_thread(*thread, reads.get(), kLocalDecodeEndWait);
    return fail(*report->failure());
  }

  LocalSession session;
  session.output.emplace(std::move(output).value());
  session.control = std::move(control);
  session.decode_thread.emplace(std::move(thread).value());
  session.source_reads = std::move(reads);
  return session;
}

Result<LocalSession> start_local_playback(const std::string& path, std::optional<double> source_hz,
                                          double target_hz, const LocalPlaybackEnv& env) {
  return start_local_playback(path, source_hz, target_hz, env, std::make_shared<PlaybackControl>());
}

Result<LocalSession> start_local_playback(const std::string& path, std::optional<double> source_hz,
                                          double target_hz) {
  return start_local_playback(path, source_hz, target_hz,
                              LocalPlaybackEnv{system_sound_devices(), system_clock()});
}

void stop_local_session(LocalSession session, Clock& clock) {
  // The output learns of the stop before the decode thread can leave because of it:
  // a queue that closes then is cut, not drained as if the track had ended.
  if (session.output && session.output->stop) session.output->stop->store(true);
  if (session.control) session.control->finish();
  if (std::optional<WasapiOutput> output = std::exchange(session.output, std::nullopt)) {
    stop_wasapi_output(std::move(*output));
  }
  if (std::optional<ThreadHandle> thread = std::exchange(session.decode_thread, std::nullopt)) {
    // A moment for the thread to see the stop; then wait for it. Its result is not read.
    clock.sleep_for(std::chrono::milliseconds(100));
    (void)join_decode_thread(*thread, session.source_reads.get(), kLocalDecodeEndWait);  // a left handle detaches
  }
  log::out(local_line("Session stopped"));
}

void stop_local_session(LocalSession session) { stop_local_session(std::move(session), system_clock()); }

}  // namespace lumirel
