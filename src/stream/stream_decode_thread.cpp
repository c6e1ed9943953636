/*
 * Decodes the stream's Ogg from the ring and passes every decoded buffer through a PlaybackChain
 * into the output queue. The decoder and the chain are built once from the first open's rate and
 * channels. Each packet is read, sent, then drained of buffers, and each buffer is converted to
 * i32, processed and sent. Failures return early without the stop line; every other exit logs it.
 */
#include "stream/stream_decode_thread.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/audio_decoder.h"
#include "audio/media_source_stream.h"
#include "audio/sample_conversion.h"
#include "common/log.h"
#include "playback/playback_chain.h"

namespace lumirel {

// The line says passthrough only when the source rate equals the output rate; for example, 44100
// to 192000 reads resampling.
std::string stream_decoding_line(std::uint32_t source_rate, std::uint16_t channels, std::uint32_t output_rate) {
  return "[Stream] Decoding: " + std::to_string(source_rate) + "Hz, " + std::to_string(channels) +
         " ch → output " + std::to_string(output_rate) + "Hz" +
         (source_rate == output_rate ? " (passthrough)" : " (resampling)");
}

std::string stream_resampler_line(std::uint32_t source_rate, std::uint32_t output_rate) {
  return sinc_resampler_line(kStreamTag, source_rate, output_rate);
}

Result<void> decode_stream(ChunkSender sender, StreamReader reader, const StreamStop& stop,
                           std::uint32_t output_rate, Clock& clock) {
  auto source = MediaSourceStream::create(std::make_unique<StreamByteSource>(std::move(reader)));
  if (!source) return fail(std::move(source).error());
  auto opened = open_audio_decoder(std::move(source).value(), kStreamFormatHint);
  if (!opened) return fail(std::move(opened).error());
  DecoderHandle decoder = std::move(opened).value();

  log::out(stream_decoding_line(decoder.sample_rate, decoder.channels, output_rate));
  // Already tuned at the station: no shifter. A new link of a chained stream may bring
  // another rate or layout; the chain brings it back to the open's.
  ChainSetup setup{0.0, decoder.channels, decoder.sample_rate, output_rate, playback_day_of_year(clock),
                   kStreamTag, decoder.channel_roles, /*shift_pitch=*/false};
  auto made = PlaybackChain::create(setup);
  if (!made) return fail(std::move(made).error());
  PlaybackChain& chain = made.value();

  bool sending = true;
  // The stop is checked once per packet, so a stop arriving mid-packet lets that packet's
  // remaining buffers be processed.
  while (sending && !stop.requested()) {
    auto packet = decoder.read_packet();
    // A read failure and the end of data both just leave the loop and return ok.
    if (!packet || !*packet) break;  // the end of the data included: nothing printed
    if (auto sent = decoder.send_packet(); !sent) return fail(std::string(kDecodeErrorPrefix) + sent.error());
    for (;;) {
      auto buffer = decoder.receive_buffer();
      if (!buffer) return fail(std::string(kDecodeErrorPrefix) + buffer.error());
      // An empty optional means this packet has no more buffers, so the loop goes back to reading
      // the next packet.
      if (!*buffer) break;
      const SampleBufferView& view = **buffer;
      auto converted = convert_buffer_to_i32(view);
      if (!converted) return fail(std::move(converted).error());
      // An empty conversion or an empty chain block is skipped without sending anything.
      if (converted->empty()) continue;
      auto block = chain.process(std::move(converted).value(), BufferFormat{view.channels, view.sample_rate, view.roles});
      if (!block) return fail(std::string(kDecodeErrorPrefix) + block.error());
      if (block->empty()) continue;
      // A refused send means the output has gone, so both loops end and the result is still ok.
      if (!chain.send(sender, std::move(block).value())) {
        sending = false;
        break;
      }
    }
  }
  log::out(kStreamDecoderStopped);
  return ok();
}

}  // namespace lumirel
