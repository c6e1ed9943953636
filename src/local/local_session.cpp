#include "local/local_session.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "audio/audio_decoder.h"
#include "audio/file_byte_source.h"
#include "audio/media_source_stream.h"
#include "audio/mf_decoder.h"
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

// Opens the file once, only to learn its rate; everything opened is released here.
Result<std::uint32_t> trial_open(const std::string& path, const std::string& ext, bool native) {
  if (native) {
    if (has_embedded_nul(path)) return fail(std::string(kMfCannotOpenFile) + std::strerror(ENOENT));
    Result<MfDecoder> decoder = open_mf_decoder(path);
    if (!decoder.ok()) return fail(std::move(decoder).error());
    return decoder->sample_rate;
  }
  if (has_embedded_nul(path)) return fail("Cannot open: " + std::string(std::strerror(ENOENT)));
  Result<std::unique_ptr<FileByteSource>> file = FileByteSource::open(path);
  if (!file.ok()) return fail("Cannot open: " + std::move(file).error());
  Result<MediaSourceStream> stream = MediaSourceStream::create(std::move(file).value());
  if (!stream.ok()) return fail("Cannot open: " + std::move(stream).error());
  Result<DecoderHandle> decoder = open_audio_decoder(std::move(stream).value(), ext);
  if (!decoder.ok()) return fail(std::move(decoder).error());
  return decoder->sample_rate;
}

}  // namespace

LocalSession& LocalSession::operator=(LocalSession&& other) noexcept {
  if (this != &other) {
    if (control) control->finish();
    output = std::exchange(other.output, std::nullopt);
    control = std::move(other.control);
    decode_thread = std::exchange(other.decode_thread, std::nullopt);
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

  Result<std::uint32_t> source_rate = trial_open(path, ext, native);
  if (!source_rate.ok()) return fail(std::move(source_rate).error());
  log::out(local_line("Source: " + std::to_string(*source_rate) + " Hz"));

  OutputMode mode = select_output_mode(env.devices);
  Result<WasapiOutput> output =
      start_wasapi_output(mode.rate, mode.exclusive, env.devices, env.clock, env.on_output_failure);
  if (!output.ok()) return fail(std::move(output).error());
  // A device that cannot be opened fails the play here, before any decoding begins; a
  // start ended meanwhile stops waiting at once.
  if (Result<void> opened = wait_until_opened(output.value(), kOutputOpenWait, [&] { return control->is_finished(); });
      !opened.ok())
    return fail(std::move(opened).error());
  log::out(local_line("Audio: " + std::to_string(mode.rate / 1000) + " kHz, " +
                      (mode.exclusive ? "WASAPI Exclusive (bit-perfect)" : "WASAPI Shared")));
  // std::function needs a copyable body: the move-only sending end travels in a box.
  auto sender = std::make_shared<ChunkSender>(take_chunk_sender(output.value()));

  const double cents = local_pitch_cents(source_hz, target_hz);
  Clock* clock = &env.clock;
  const std::uint32_t output_rate = mode.rate;
  auto report = std::make_shared<DecodeStartReport>();
  Result<ThreadHandle> thread =
      env.spawn("LocalDecode", [sender, path, control, cents, output_rate, native, clock, report]() {
        (void)decode_local_file(std::move(*sender), path, control, cents, output_rate, native, *clock, report);
      });
  if (!thread.ok()) {
    // The body never ran: drop its sending end, release the device, keep nothing.
    sender.reset();
    stop_wasapi_output(std::move(output).value());
    return fail("Failed to spawn decode thread: " + std::move(thread).error());
  }
  // A file that opens but gives no audio fails the play with its text, as a failed open
  // does; the thread has ended then.
  if (Result<void> begun = report->wait(kLocalFirstBlockWait, [&] { return control->is_finished(); }); !begun.ok()) {
    stop_wasapi_output(std::move(output).value());
    if (!thread->join_for(kLocalDecodeEndWait)) log::err(kLocalDecodeLeft);
    return fail(std::move(begun).error());
  }

  LocalSession session;
  session.output.emplace(std::move(output).value());
  session.control = std::move(control);
  session.decode_thread.emplace(std::move(thread).value());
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
    if (!thread->join_for(kLocalDecodeEndWait)) log::err(kLocalDecodeLeft);  // the handle detaches
  }
  log::out(local_line("Session stopped"));
}

void stop_local_session(LocalSession session) { stop_local_session(std::move(session), system_clock()); }

}  // namespace lumirel
