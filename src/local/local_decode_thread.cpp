/*
 * Opens a local file through the native reader, or through a file byte source, a stream and the
 * container decoder, and runs the matching decode loop on the caller's thread. Both thread bodies
 * pass through guarded_body and decode_body. On every exit the sender slot is reset, then the
 * report hears of the end, and the FinishOnExit guard calls finish last.
 */
#include "local/local_decode_thread.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include "audio/file_byte_source.h"
#include "audio/media_source_stream.h"
#include "common/utf8_text.h"
#include "local/file_extension.h"
#include "local/folder_scan.h"
#include "local/native_decode_loop.h"
#include "playback/decode_loop.h"
#include "playback/playback_chain.h"

namespace lumirel {

namespace {

// Sets `finished` when the thread body ends, by any way (an exception included), after
// the sending end held by the body has been dropped.
class FinishOnExit {
 public:
  // Holds its own shared reference, so control is still alive when the destructor calls finish.
  explicit FinishOnExit(std::shared_ptr<PlaybackControl> control) : control_(std::move(control)) {}
  ~FinishOnExit() { control_->finish(); }
  FinishOnExit(const FinishOnExit&) = delete;
  FinishOnExit& operator=(const FinishOnExit&) = delete;

 private:
  std::shared_ptr<PlaybackControl> control_;
};

// The lowercased extension of the path's final component, "flac" when it has none or
// it is not text.
std::string decoder_hint(const std::string& path) {
  // A missing or non-UTF-8 extension falls back to flac: "Track.WAV" gives wav and "track" gives
  // flac.
  std::optional<std::string_view> ext = file_name_extension(final_component(path));
  if (!ext || !is_valid_utf8(*ext)) return "flac";
  return ascii_lowercase(*ext);
}

Result<void> decode_body(OpenedLocalFile& file, std::optional<ChunkSender>& held,
                         const std::shared_ptr<PlaybackControl>& control, double cents, std::uint32_t output_rate,
                         Clock& clock, DecodeStartReport* report, SourceReads* reads) {
  // The sender leaves `held` before any decoding, and the loop takes it from there. In
  // decode_local_file, a failure or exception while opening leaves it in `held`, where
  // guarded_body's reset drops it.
  ChunkSender taken = std::move(*held);
  held.reset();
  if (file.native) {
    const std::uint32_t rate = file.native->sample_rate;
    const std::uint16_t channels = file.native->channels;
    return decode_local_native(std::move(*file.native), rate, channels, output_rate, cents, control,
                               std::move(taken), clock, report, reads);
  }
  // The container loop gets the clock's day of the year and logs under the local tag with
  // durations in seconds.
  DecodeLoopParams params{cents, output_rate, playback_day_of_year(clock), report, reads};
  DecodeLoopTexts texts{kLocalTag, DurationStyle::seconds};
  return run_decode_loop(*file.container, std::move(taken), *control, params, texts, clock);
}

// Runs `body` behind the thread's guards: on every way out the sending end still
// `held` is dropped and then `finished` set; an exception becomes the result; the
// report hears of the end.
template <class Body>
Result<void> guarded_body(std::shared_ptr<PlaybackControl> control, std::optional<ChunkSender>& held,
                          DecodeStartReport* report, Body body) {
  // Constructed first, so its destructor, and with it finish, runs after the reset and the report
  // below on every way out.
  FinishOnExit finish_on_exit(std::move(control));
  Result<void> result = ok();
  try {
    result = body();
  } catch (const std::exception& e) {
    result = fail(e.what());
  } catch (...) {
    result = fail("unknown failure");
  }
  held.reset();
  if (report) report->ended(result);
  return result;
}

}  // namespace

std::uint32_t OpenedLocalFile::sample_rate() const noexcept {
  if (native) return native->sample_rate;
  if (container) return container->sample_rate;
  return 0;
}

Result<OpenedLocalFile> open_local_file(const std::string& path, bool native, std::string_view cannot_open) {
  OpenedLocalFile file;
  if (native) {
    // A path with a NUL fails as ENOENT without reaching the file system. The native branch uses
    // the native reader's constant as its prefix, the container branch `cannot_open`.
    if (has_embedded_nul(path)) return fail(std::string(kMfCannotOpenFile) + std::strerror(ENOENT));
    Result<MfDecoder> decoder = open_mf_decoder(path);
    if (!decoder.ok()) return fail(std::move(decoder).error());
    file.native.emplace(std::move(decoder).value());
    return file;
  }
  if (has_embedded_nul(path)) return fail(std::string(cannot_open) + std::strerror(ENOENT));
  Result<std::unique_ptr<FileByteSource>> bytes = FileByteSource::open(path);
  if (!bytes.ok()) return fail(std::string(cannot_open) + std::move(bytes).error());
  Result<MediaSourceStream> stream = MediaSourceStream::create(std::move(bytes).value());
  if (!stream.ok()) return fail(std::string(cannot_open) + std::move(stream).error());
  // Decoder failures keep the decoder's own text, without the `cannot_open` prefix that
  // byte-source and stream failures get.
  Result<DecoderHandle> decoder = open_audio_decoder(std::move(stream).value(), decoder_hint(path));
  if (!decoder.ok()) return fail(std::move(decoder).error());
  file.container.emplace(std::move(decoder).value());
  return file;
}

Result<void> decode_opened_local_file(OpenedLocalFile file, ChunkSender sender,
                                      std::shared_ptr<PlaybackControl> control, double cents,
                                      std::uint32_t output_rate, Clock& clock,
                                      std::shared_ptr<DecodeStartReport> report, std::shared_ptr<SourceReads> reads) {
  std::optional<ChunkSender> held(std::move(sender));
  // The lambda captures by reference; the file, the sender slot and the shared pointers live in
  // this frame until guarded_body returns.
  return guarded_body(control, held, report.get(), [&] {
    return decode_body(file, held, control, cents, output_rate, clock, report.get(), reads.get());
  });
}

Result<void> decode_local_file(ChunkSender sender, std::string path, std::shared_ptr<PlaybackControl> control,
                               double cents, std::uint32_t output_rate, bool native, Clock& clock,
                               std::shared_ptr<DecodeStartReport> report) {
  std::optional<ChunkSender> held(std::move(sender));
  return guarded_body(control, held, report.get(), [&]() -> Result<void> {
    Result<OpenedLocalFile> file = open_local_file(path, native, "Open: ");
    if (!file.ok()) return fail(std::move(file).error());
    // No SourceReads is passed on this path, so its reads of the file are not marked.
    return decode_body(file.value(), held, control, cents, output_rate, clock, report.get(), nullptr);
  });
}

}  // namespace lumirel
