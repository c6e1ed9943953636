#include "local/local_decode_thread.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include "audio/audio_decoder.h"
#include "audio/file_byte_source.h"
#include "audio/media_source_stream.h"
#include "audio/mf_decoder.h"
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
  explicit FinishOnExit(std::shared_ptr<PlaybackControl> control) : control_(std::move(control)) {}
  ~FinishOnExit() { control_->finish(); }
  FinishOnExit(const FinishOnExit&) = delete;
  FinishOnExit& operator=(const FinishOnExit&) = delete;

 private:
  std::shared_ptr<PlaybackControl> control_;
};

Result<void> decode_container(std::optional<ChunkSender>& sender, const std::string& path,
                              PlaybackControl& control, double cents, std::uint32_t output_rate, Clock& clock,
                              DecodeStartReport* report) {
  if (has_embedded_nul(path)) return fail("Open: " + std::string(std::strerror(ENOENT)));
  Result<std::unique_ptr<FileByteSource>> file = FileByteSource::open(path);
  if (!file.ok()) return fail("Open: " + std::move(file).error());
  Result<MediaSourceStream> stream = MediaSourceStream::create(std::move(file).value());
  if (!stream.ok()) return fail("Open: " + std::move(stream).error());

  std::string_view name = final_component(path);
  std::optional<std::string_view> ext = file_name_extension(name);
  std::string hint = ext && is_valid_utf8(*ext) ? std::string(*ext) : std::string("flac");
  Result<DecoderHandle> decoder = open_audio_decoder(std::move(stream).value(), hint);
  if (!decoder.ok()) return fail(std::move(decoder).error());

  DecodeLoopParams params{cents, output_rate, playback_day_of_year(clock), report};
  DecodeLoopTexts texts{kLocalTag, DurationStyle::seconds};
  ChunkSender taken = std::move(*sender);
  sender.reset();
  return run_decode_loop(decoder.value(), std::move(taken), control, params, texts, clock);
}

Result<void> decode_body(std::optional<ChunkSender>& held, const std::string& path,
                         const std::shared_ptr<PlaybackControl>& control, double cents, std::uint32_t output_rate,
                         bool native, Clock& clock, DecodeStartReport* report) {
  if (!native) return decode_container(held, path, *control, cents, output_rate, clock, report);

  if (has_embedded_nul(path)) return fail(std::string(kMfCannotOpenFile) + std::strerror(ENOENT));
  Result<MfDecoder> decoder = open_mf_decoder(path);
  if (!decoder.ok()) return fail(std::move(decoder).error());
  const std::uint32_t rate = decoder->sample_rate;
  const std::uint16_t channels = decoder->channels;
  ChunkSender taken = std::move(*held);
  held.reset();
  return decode_local_native(std::move(decoder).value(), rate, channels, output_rate, cents, control,
                             std::move(taken), clock, report);
}

}  // namespace

Result<void> decode_local_file(ChunkSender sender, std::string path, std::shared_ptr<PlaybackControl> control,
                               double cents, std::uint32_t output_rate, bool native, Clock& clock,
                               std::shared_ptr<DecodeStartReport> report) {
  FinishOnExit finish_on_exit(control);
  // Held here so that an opening failure drops it before `finished` is set.
  std::optional<ChunkSender> held(std::move(sender));
  Result<void> result = ok();
  try {
    result = decode_body(held, path, control, cents, output_rate, native, clock, report.get());
  } catch (const std::exception& e) {
    result = fail(e.what());
  } catch (...) {
    result = fail("unknown failure");
  }
  if (report) report->ended(result);
  return result;
}

}  // namespace lumirel
