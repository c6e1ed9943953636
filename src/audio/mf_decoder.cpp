/*
 * Opens a file through a MediaPlatform source reader on its first audio stream with float output,
 * and reads it block by block. MfDecoder owns both the reader and the started platform:
 * started_platform is set once startup succeeds and handed on with std::exchange, so only one
 * object calls shutdown for it. read_mf_samples passes blocks in the open's rate and layout
 * straight through, and sends the others, and every block while a conversion runs, through the
 * FormatAdapter. At the end it returns what the adapter still holds before reporting nothing.
 */
#include "audio/mf_decoder.h"

#include <algorithm>
#include <string>
#include <utility>

#include "audio/source_rate.h"
#include "common/log.h"
#include "common/sample_convert.h"

namespace lumirel {

// The moved-from decoder keeps no platform pointer, so its destructor does not shut the platform
// down again.
MfDecoder::MfDecoder(MfDecoder&& other) noexcept
    : reader(std::move(other.reader)),
      sample_rate(other.sample_rate),
      channels(other.channels),
      duration_ms(other.duration_ms),
      eof(other.eof),
      started_platform(std::exchange(other.started_platform, nullptr)),
      adapter(std::move(other.adapter)) {}

MfDecoder& MfDecoder::operator=(MfDecoder&& other) noexcept {
  if (this != &other) {
    // This decoder's own reader and platform are released before the other's are taken, so they
    // are not left open.
    release_mf_reader(*this);
    reader = std::move(other.reader);
    sample_rate = other.sample_rate;
    channels = other.channels;
    duration_ms = other.duration_ms;
    eof = other.eof;
    started_platform = std::exchange(other.started_platform, nullptr);
    adapter = std::move(other.adapter);
  }
  return *this;
}

MfDecoder::~MfDecoder() { release_mf_reader(*this); }

void shutdown_media_foundation(MfDecoder& decoder) noexcept {
  // std::exchange clears the pointer before shutdown, so repeated calls shut the platform down at
  // most once.
  if (MediaPlatform* platform = std::exchange(decoder.started_platform, nullptr)) platform->shutdown();
}

void release_mf_reader(MfDecoder& decoder) noexcept {
  shutdown_media_foundation(decoder);
  decoder.reader.reset();
}

Result<MfDecoder> open_mf_decoder(const std::filesystem::path& path, MediaPlatform& platform) {
  // A failed startup returns before `decoder` exists, so no shutdown follows it.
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
  // An unstated rate or channel count falls back to the kMf defaults; a rate outside
  // source_rate.h's bounds fails with the media-type prefix.
  decoder.sample_rate = type->samples_per_second.value_or(kMfDefaultSampleRate);
  if (Result<void> rate = check_source_rate(decoder.sample_rate); !rate.ok()) {
    return fail(std::string(kMfGetCurrentMediaType) + rate.error());
  }
  decoder.channels = static_cast<std::uint16_t>(type->num_channels.value_or(kMfDefaultChannels));

  // The adapter is fixed to the rate and layout just read; later blocks that differ are brought
  // back to them.
  decoder.adapter.emplace(decoder.channels, decoder.sample_rate);

  const std::string opened =
      "[MF] Opened: " + std::to_string(decoder.sample_rate) + "Hz, " + std::to_string(decoder.channels) + "ch";
  Result<std::uint64_t> duration = r.duration_100ns();
  // A missing duration is not a failure: duration_ms stays unset and the reason is only logged.
  if (duration.ok()) {
    decoder.duration_ms = duration_100ns_to_ms(*duration);
    log::out(opened + ", " + std::to_string(*decoder.duration_ms) + "ms");
  } else {
    log::out(opened + " (no duration: " + duration.error() + ")");
  }
  return decoder;
}

namespace {

std::vector<float> to_floats(std::span<const std::int32_t> samples) {
  std::vector<float> out(samples.size());
  std::transform(samples.begin(), samples.end(), out.begin(),
                 [](std::int32_t v) { return static_cast<float>(v / kScale2Pow31); });
  return out;
}

// A block in another rate or layout, in the open's; empty while a conversion gathers.
Result<std::vector<float>> to_open_format(MfDecoder& decoder, const std::vector<float>& block,
                                          std::uint32_t rate, std::uint32_t channels) {
  // BufferFormat holds a 16-bit channel count, so larger counts fail here instead of being cut
  // down.
  if (channels > 0xFFFF) return fail("unsupported channel count " + std::to_string(channels));
  std::vector<std::int32_t> samples(block.size());
  std::transform(block.begin(), block.end(), samples.begin(), [](float x) { return float_to_i32(x, kScale2Pow31); });
  Result<std::vector<std::int32_t>> adapted =
      decoder.adapter->adapt(std::move(samples), BufferFormat{static_cast<std::uint16_t>(channels), rate, {}});
  if (!adapted.ok()) return fail(std::move(adapted).error());
  return to_floats(*adapted);
}

}  // namespace

std::optional<std::vector<float>> read_mf_samples(MfDecoder& decoder) {
  if (decoder.eof || !decoder.reader) return std::nullopt;
  Result<ReaderSample> sample = decoder.reader->read_sample();
  if (!sample.ok() || sample->end_of_stream) {
    // A failed read ends the stream as the end does; neither is reported.
    decoder.eof = true;
    // Samples the converter held come out once: eof is already set, so the next call returns
    // nothing.
    if (decoder.adapter) {
      std::vector<std::int32_t> held = decoder.adapter->flush();
      if (!held.empty()) return to_floats(held);
    }
    return std::nullopt;
  }
  // A sample without data returns nothing but leaves eof unset, so the next call reads again.
  if (!sample->samples) return std::nullopt;
  const std::uint32_t rate = sample->sample_rate.value_or(decoder.sample_rate);
  const std::uint32_t channels = sample->channels.value_or(decoder.channels);
  const bool matches = rate == decoder.sample_rate && channels == decoder.channels;
  // While a converter runs, even matching blocks go through the adapter so they come out after
  // what it holds; with no adapter, every block passes unchanged.
  if (!decoder.adapter || (matches && !decoder.adapter->converting())) return std::move(sample->samples);
  Result<std::vector<float>> adapted = to_open_format(decoder, *sample->samples, rate, channels);
  if (!adapted.ok()) {
    // As a failed read: the stream ends here.
    decoder.eof = true;
    return std::nullopt;
  }
  return std::move(adapted).value();
}

std::optional<std::vector<float>> next_mf_samples(MfDecoder& decoder) { return read_mf_samples(decoder); }

}  // namespace lumirel
