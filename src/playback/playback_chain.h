#pragma once
// The per-block chain every playback runs between its decoder and the output queue:
// bring each buffer to the layout and rate of the open, shift the pitch at the
// source's rate and channels, widen mono (fold surround) to stereo, convert to the
// output rate, mix the Schumann pulses, send. A source faster than the shifter takes
// (above 192 kHz) is converted to the output rate before the shift instead of after
// it. One chain per decode thread; its stages keep their state across seeks. The live
// stream runs it without the shifter.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "audio/format_adapter.h"
#include "audio/output_queue.h"
#include "audio/sample_conversion.h"
#include "audio/sinc_resampler.h"
#include "common/result.h"
#include "pitch/pitch_shifter.h"
#include "platform/threads/clock.h"
#include "schumann/schumann_generator.h"

namespace lumirel {

struct ChainSetup {
  double cents = 0.0;
  std::uint16_t source_channels = 2;
  std::uint32_t source_rate = 44100;
  std::uint32_t output_rate = 192000;
  std::uint16_t day_of_year = 0;
  // Tag of the "Sinc resampler" line ("[Local]", "[OnDemand]", "[Stream]").
  std::string_view tag;
  // Where each channel sits, for sources of more than two channels.
  std::vector<ChannelRole> channel_roles;
  // false: no pitch shifter at all (the live stream comes already tuned).
  bool shift_pitch = true;
};

class PlaybackChain {
 public:
  // Creates the shifter, then (rates differing) prints "{tag} Sinc resampler:
  // {from}→{to} Hz (ratio {r:.4})" and creates the converter, then the pulse mixer.
  // For a source above PitchShifter::kMaxSampleRate the converter comes first and the
  // shifter runs at the output rate.
  static Result<PlaybackChain> create(const ChainSetup& setup);

  PlaybackChain(PlaybackChain&&) = default;
  PlaybackChain& operator=(PlaybackChain&&) = default;

  // One decoded buffer in its own layout and rate: brought to the source's, then
  // through shift, widening and rate conversion. Empty when the stages hold everything
  // back. Fails when the buffer's rate is outside the supported bounds.
  Result<std::vector<std::int32_t>> process(std::vector<std::int32_t> samples, const BufferFormat& format);
  // A block already in the source's layout and rate.
  std::vector<std::int32_t> process(std::span<const std::int32_t> samples);

  // Mixes the pulses into `block` and sends it as a two-channel chunk. Blocks while the
  // queue is full; fails once the output thread has gone.
  Result<void> send(ChunkSender& sender, std::vector<std::int32_t> block);

  // The end of the source: what the adapter holds through the rest of the chain, then
  // the shifter's tail, then the converter's, each mixed and sent when not empty. A
  // failed send is ignored.
  void flush_into(ChunkSender& sender);

  // Frames at the output rate that reached the queue so far.
  std::uint64_t sent_frames() const noexcept { return sent_frames_; }

 private:
  PlaybackChain(std::optional<Resampler> before_shift, std::optional<PitchShifter> shifter,
                std::optional<Resampler> resampler, SchumannGenerator pulses, std::uint16_t channels,
                std::vector<ChannelRole> roles, FormatAdapter adapter);
  std::vector<std::int32_t> through_stages(std::vector<std::int32_t> samples);
  std::vector<std::int32_t> shift(std::span<const std::int32_t> samples);
  std::vector<std::int32_t> to_output(std::vector<std::int32_t> shifted);

  // Source rate to output rate, at the source's channels (two at most), for sources
  // faster than the shifter takes; then there is no `resampler_`.
  std::optional<Resampler> before_shift_;
  std::optional<PitchShifter> shifter_;
  std::optional<Resampler> resampler_;
  SchumannGenerator pulses_;
  std::uint16_t source_channels_;
  std::vector<ChannelRole> channel_roles_;
  FormatAdapter adapter_;
  std::uint64_t sent_frames_ = 0;
};

// "{tag} Sinc resampler: 44100→192000 Hz (ratio 4.3537)"
std::string sinc_resampler_line(std::string_view tag, std::uint32_t source_rate, std::uint32_t output_rate);

// The day of the year the pulses of a playback started now drift by.
std::uint16_t playback_day_of_year(Clock& clock);

}  // namespace lumirel
