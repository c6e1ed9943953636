#include "stream/stream_decode_thread.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/audio_decoder.h"
#include "audio/media_source_stream.h"
#include "audio/sample_conversion.h"
#include "audio/sinc_resampler.h"
#include "common/log.h"
#include "schumann/schumann_generator.h"

namespace lumirel {

std::string stream_decoding_line(std::uint32_t source_rate, std::uint16_t channels, std::uint32_t output_rate) {
  return "[Stream] Decoding: " + std::to_string(source_rate) + "Hz, " + std::to_string(channels) +
         " ch → output " + std::to_string(output_rate) + "Hz" +
         (source_rate == output_rate ? " (passthrough)" : " (resampling)");
}

std::string stream_resampler_line(std::uint32_t source_rate, std::uint32_t output_rate) {
  char ratio[64];
  std::snprintf(ratio, sizeof ratio, "%.4f", static_cast<double>(output_rate) / static_cast<double>(source_rate));
  return "[Stream] Sinc resampler: " + std::to_string(source_rate) + "→" + std::to_string(output_rate) +
         " Hz (ratio " + ratio + ")";
}

namespace {

// What one decoded buffer becomes: two channels at the output rate with the pulses in.
// An empty result means there is nothing to send yet.
Result<std::vector<std::int32_t>> to_output_block(const SampleBufferView& buffer, const DecoderHandle& decoder,
                                                  std::optional<Resampler>& resampler,
                                                  SchumannGenerator& pulses) {
  auto converted = convert_buffer_to_i32(buffer);
  if (!converted) return fail(std::move(converted).error());
  std::vector<std::int32_t> samples = std::move(converted).value();
  if (samples.empty()) return samples;
  if (buffer.channels == 1) {
    samples = duplicate_mono_to_stereo(samples);
  } else if (buffer.channels > 2) {
    // The output takes two-channel frames only; wider streams are folded, not misframed.
    std::vector<ChannelRole> roles = decoder.channel_roles;
    roles.resize(buffer.channels, ChannelRole::centre);
    samples = downmix_to_stereo(samples, roles);
  }
  if (resampler) {
    samples = resample_samples(*resampler, samples);
    if (samples.empty()) return samples;
  }
  mix_schumann_pulses(pulses, samples);
  return samples;
}

}  // namespace

Result<void> decode_stream(ChunkSender sender, StreamReader reader, const StreamStop& stop,
                           std::uint32_t output_rate, Clock& clock) {
  auto source = MediaSourceStream::create(std::make_unique<StreamByteSource>(std::move(reader)));
  if (!source) return fail(std::move(source).error());
  auto opened = open_audio_decoder(std::move(source).value(), kStreamFormatHint);
  if (!opened) return fail(std::move(opened).error());
  DecoderHandle decoder = std::move(opened).value();

  log::out(stream_decoding_line(decoder.sample_rate, decoder.channels, output_rate));
  std::optional<Resampler> resampler;
  if (decoder.sample_rate != output_rate) {
    log::out(stream_resampler_line(decoder.sample_rate, output_rate));
    auto created = create_resampler(decoder.sample_rate, output_rate, 2);
    if (!created) return fail(std::move(created).error());
    resampler.emplace(std::move(created).value());
  }
  SchumannGenerator pulses = create_schumann_generator(output_rate, 2, compute_day_of_year(clock.unix_seconds()));

  bool sending = true;
  while (sending && !stop.requested()) {
    auto packet = decoder.read_packet();
    if (!packet || !*packet) break;  // the end of the data included: nothing printed
    if (auto sent = decoder.send_packet(); !sent) return fail(std::string(kDecodeErrorPrefix) + sent.error());
    for (;;) {
      auto buffer = decoder.receive_buffer();
      if (!buffer) return fail(std::string(kDecodeErrorPrefix) + buffer.error());
      if (!*buffer) break;
      auto block = to_output_block(**buffer, decoder, resampler, pulses);
      if (!block) return fail(std::move(block).error());
      if (block->empty()) continue;
      if (!sender.send(AudioChunk{std::move(block).value(), 2})) {
        sending = false;
        break;
      }
    }
  }
  log::out(kStreamDecoderStopped);
  return ok();
}

}  // namespace lumirel
