#include "audio/mf_decoder.h"

#include <string>
#include <utility>

#include "common/log.h"

namespace lumirel {

MfDecoder::MfDecoder(MfDecoder&& other) noexcept
    : reader(std::move(other.reader)),
      sample_rate(other.sample_rate),
      channels(other.channels),
      duration_ms(other.duration_ms),
      eof(other.eof),
      started_platform(std::exchange(other.started_platform, nullptr)) {}

MfDecoder& MfDecoder::operator=(MfDecoder&& other) noexcept {
  if (this != &other) {
    release_mf_reader(*this);
    reader = std::move(other.reader);
    sample_rate = other.sample_rate;
    channels = other.channels;
    duration_ms = other.duration_ms;
    eof = other.eof;
    started_platform = std::exchange(other.started_platform, nullptr);
  }
  return *this;
}

MfDecoder::~MfDecoder() { release_mf_reader(*this); }

void shutdown_media_foundation(MfDecoder& decoder) noexcept {
  if (MediaPlatform* platform = std::exchange(decoder.started_platform, nullptr)) platform->shutdown();
}

void release_mf_reader(MfDecoder& decoder) noexcept {
  shutdown_media_foundation(decoder);
  decoder.reader.reset();
}

Result<MfDecoder> open_mf_decoder(const std::filesystem::path& path, MediaPlatform& platform) {
  if (Result<void> started = platform.startup(); !started.ok()) {
    return fail(std::string(kMfStartupFailed) + started.error());
  }
  // From here on every return drops `decoder`, which shuts the platform down once.
  MfDecoder decoder;
  decoder.started_platform = &platform;

  Result<std::unique_ptr<SourceReader>> reader = platform.create_source_reader(path);
  if (!reader.ok()) return fail(std::string(kMfCannotOpenFile) + reader.error());
  decoder.reader = std::move(reader).value();
  SourceReader& r = *decoder.reader;

  if (Result<void> rc = r.deselect_all_streams(); !rc.ok()) return fail(std::string(kMfDeselectStreams) + rc.error());
  if (Result<void> rc = r.select_first_audio_stream(); !rc.ok()) {
    return fail(std::string(kMfSelectAudioStream) + rc.error());
  }
  // Audio and float only: rate and channel count stay those of the file.
  if (Result<void> rc = r.set_current_media_type(MediaType{}); !rc.ok()) {
    return fail(std::string(kMfSetCurrentMediaType) + rc.error());
  }
  Result<AudioOutputType> type = r.current_media_type();
  if (!type.ok()) return fail(std::string(kMfGetCurrentMediaType) + type.error());
  decoder.sample_rate = type->samples_per_second.value_or(kMfDefaultSampleRate);
  decoder.channels = static_cast<std::uint16_t>(type->num_channels.value_or(kMfDefaultChannels));

  const std::string opened =
      "[MF] Opened: " + std::to_string(decoder.sample_rate) + "Hz, " + std::to_string(decoder.channels) + "ch";
  Result<std::uint64_t> duration = r.duration_100ns();
  if (duration.ok()) {
    decoder.duration_ms = duration_100ns_to_ms(*duration);
    log::out(opened + ", " + std::to_string(*decoder.duration_ms) + "ms");
  } else {
    log::out(opened + " (no duration: " + duration.error() + ")");
  }
  return decoder;
}

std::optional<std::vector<float>> read_mf_samples(MfDecoder& decoder) {
  if (decoder.eof || !decoder.reader) return std::nullopt;
  Result<ReaderSample> sample = decoder.reader->read_sample();
  if (!sample.ok() || sample->end_of_stream) {
    // A failed read ends the stream as the end does; neither is reported.
    decoder.eof = true;
    return std::nullopt;
  }
  return std::move(sample->samples);
}

std::optional<std::vector<float>> next_mf_samples(MfDecoder& decoder) { return read_mf_samples(decoder); }

}  // namespace lumirel
