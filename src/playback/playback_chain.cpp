/*
 * Builds and runs one playback's sample chain. The chain runs in this order: format adapter,
 * downmix to stereo, an optional resample before the pitch shifter, the shifter, mono duplication,
 * the output resampler, and finally the pulses mixed in by send(). create() decides which optional
 * stages exist from the rates, the channel count and shift_pitch. Each processed block is then
 * handed to send(), which counts the stereo frames the queue accepted. At the end, flush_into()
 * pushes the adapter's held samples and then each stage's tail through the stages after it.
 */
#include "playback/playback_chain.h"

#include <cstdio>
#include <string>
#include <utility>

#include "common/log.h"

namespace lumirel {

namespace {

// The stated roles are used only when there is exactly one per channel; for example, 6 channels
// with 2 stated roles fall back to the defaults.
std::vector<ChannelRole> roles_for(std::uint16_t channels, std::vector<ChannelRole> stated) {
  if (stated.size() == channels) return stated;
  // No layout stated: the first two are the front pair, the rest fold in as centre.
  return default_channel_roles(channels);
}

}  // namespace

std::string sinc_resampler_line(std::string_view tag, std::uint32_t source_rate, std::uint32_t output_rate) {
  char ratio[64];
  // The ratio is printed to four decimals; for example, 44100 → 48000 prints "1.0884".
  std::snprintf(ratio, sizeof ratio, "%.4f", static_cast<double>(output_rate) / source_rate);
  return std::string(tag) + " Sinc resampler: " + std::to_string(source_rate) + "→" +
         std::to_string(output_rate) + " Hz (ratio " + ratio + ")";
}

std::uint16_t playback_day_of_year(Clock& clock) { return compute_day_of_year(clock.unix_seconds()); }

Result<PlaybackChain> PlaybackChain::create(const ChainSetup& setup) {
  // More than two channels fold to stereo before the shifter: the output takes two,
  // and shifting channels that are then mixed away would only cost time.
  const std::uint16_t shifter_channels = setup.source_channels > 2 ? 2 : setup.source_channels;
  // SoundTouch takes 192 kHz at most; a faster source (352.8 and 384 kHz are studio
  // rates) is shifted at the output rate, which it has to reach anyway.
  const bool convert_first = setup.shift_pitch && setup.source_rate > PitchShifter::kMaxSampleRate &&
                             setup.output_rate <= PitchShifter::kMaxSampleRate;
  // Example: with shifting on, a 384 kHz source and a 192 kHz output give before_shift
  // 384000→192000, the shifter at 192000, and no output resampler. Without shifting, shift_rate
  // stays at 384000 and the output resampler converts 384000→192000.
  const std::uint32_t shift_rate = convert_first ? setup.output_rate : setup.source_rate;

  std::optional<Resampler> before_shift;
  if (convert_first) {
    log::out(sinc_resampler_line(setup.tag, setup.source_rate, setup.output_rate));
    // This resampler works on shifter_channels because through_stages downmixes to stereo before
    // shift() runs.
    Result<Resampler> made = create_resampler(setup.source_rate, setup.output_rate, shifter_channels);
    if (!made.ok()) return fail(std::move(made).error());
    before_shift.emplace(std::move(made).value());
  }

  std::optional<PitchShifter> shifter;
  if (setup.shift_pitch) {
    Result<PitchShifter> made = create_pitch_shifter(setup.cents, shifter_channels, shift_rate);
    if (!made.ok()) return fail(std::move(made).error());
    shifter.emplace(std::move(made).value());
  }

  std::optional<Resampler> resampler;
  if (setup.output_rate != shift_rate) {
    log::out(sinc_resampler_line(setup.tag, shift_rate, setup.output_rate));
    // The output resampler always takes two channels: to_output duplicates mono before it, and
    // wider sources were already downmixed.
    Result<Resampler> made = create_resampler(shift_rate, setup.output_rate, 2);
    if (!made.ok()) return fail(std::move(made).error());
    resampler.emplace(std::move(made).value());
  }

  // The pulses are made at the output rate and in stereo because send() mixes them into the final
  // blocks.
  SchumannGenerator pulses = create_schumann_generator(setup.output_rate, 2, setup.day_of_year);
  std::vector<ChannelRole> roles = roles_for(setup.source_channels, setup.channel_roles);
  FormatAdapter adapter(setup.source_channels, setup.source_rate, roles);
  // The adapter has already taken its copy; the roles are read only by the downmix in
  // through_stages, which runs only for more than two channels.
  if (setup.source_channels <= 2) roles.clear();
  return PlaybackChain(std::move(before_shift), std::move(shifter), std::move(resampler), std::move(pulses),
                       setup.source_channels, std::move(roles), std::move(adapter));
}

PlaybackChain::PlaybackChain(std::optional<Resampler> before_shift, std::optional<PitchShifter> shifter,
                             std::optional<Resampler> resampler, SchumannGenerator pulses, std::uint16_t channels,
                             std::vector<ChannelRole> roles, FormatAdapter adapter)
    : before_shift_(std::move(before_shift)),
      shifter_(std::move(shifter)),
      resampler_(std::move(resampler)),
      pulses_(std::move(pulses)),
      source_channels_(channels),
      channel_roles_(std::move(roles)),
      adapter_(std::move(adapter)) {}

std::vector<std::int32_t> PlaybackChain::to_output(std::vector<std::int32_t> shifted) {
  // Mono is duplicated only after shifting, so a mono shifter handles half as many samples.
  if (source_channels_ == 1) shifted = duplicate_mono_to_stereo(shifted);
  if (resampler_) return resample_samples(*resampler_, shifted);
  return shifted;
}

std::vector<std::int32_t> PlaybackChain::shift(std::span<const std::int32_t> samples) {
  if (before_shift_) {
    std::vector<std::int32_t> converted = resample_samples(*before_shift_, samples);
    return shifter_ ? shift_pitch(*shifter_, converted) : converted;
  }
  if (shifter_) return shift_pitch(*shifter_, samples);
  return std::vector<std::int32_t>(samples.begin(), samples.end());
}

std::vector<std::int32_t> PlaybackChain::through_stages(std::vector<std::int32_t> samples) {
  if (source_channels_ > 2) samples = downmix_to_stereo(samples, channel_roles_);
  if (shifter_ || before_shift_) samples = shift(samples);
  return to_output(std::move(samples));
}

std::vector<std::int32_t> PlaybackChain::process(std::span<const std::int32_t> samples) {
  // For one or two channels with a shifter, the span is shifted without first being copied into a
  // vector, since no downmix is needed.
  if (source_channels_ <= 2 && shifter_) return to_output(shift(samples));
  return through_stages(std::vector<std::int32_t>(samples.begin(), samples.end()));
}

Result<std::vector<std::int32_t>> PlaybackChain::process(std::vector<std::int32_t> samples,
                                                         const BufferFormat& format) {
  Result<std::vector<std::int32_t>> adapted = adapter_.adapt(std::move(samples), format);
  if (!adapted.ok()) return fail(std::move(adapted).error());
  // The adapter may hold back samples it cannot yet pass on; an empty result sends nothing now,
  // and flush_into later releases what it held.
  if (adapted->empty()) return std::vector<std::int32_t>{};
  return through_stages(std::move(adapted).value());
}

Result<void> PlaybackChain::send(ChunkSender& sender, std::vector<std::int32_t> block) {
  // The pulses go into every block sent, the tails from flush_into included.
  mix_schumann_pulses(pulses_, block);
  // Every block sent is stereo, so 4096 samples count as 2048 frames. The count grows only on a
  // successful send, so sent_frames() reflects what the queue actually took.
  const std::uint64_t frames = block.size() / 2;
  Result<void> sent = sender.send(AudioChunk{std::move(block), 2});
  if (sent.ok()) sent_frames_ += frames;
  return sent;
}

void PlaybackChain::flush_into(ChunkSender& sender) {
  // The adapter's held samples go through every stage first, so they reach each stage before that
  // stage's tail is flushed.
  if (std::vector<std::int32_t> held = adapter_.flush(); !held.empty()) {
    std::vector<std::int32_t> block = through_stages(std::move(held));
    if (!block.empty()) (void)send(sender, std::move(block));
  }
  // Each stage's tail goes through the stages after it.
  if (before_shift_) {
    std::vector<std::int32_t> tail = flush_resampler(*before_shift_);
    // The pre-shift tail still needs the pitch shift, then to_output for mono duplication and the
    // output resampler.
    if (shifter_ && !tail.empty()) tail = shift_pitch(*shifter_, tail);
    if (!tail.empty()) {
      std::vector<std::int32_t> block = to_output(std::move(tail));
      if (!block.empty()) (void)send(sender, std::move(block));
    }
  }
  if (shifter_) {
    // The shifter's tail needs only the stages after it, which to_output applies.
    std::vector<std::int32_t> tail = flush_pitch_shifter(*shifter_);
    if (!tail.empty()) {
      std::vector<std::int32_t> block = to_output(std::move(tail));
      if (!block.empty()) (void)send(sender, std::move(block));
    }
  }
  if (resampler_) {
    // The output resampler's tail is already stereo at the output rate, so it is sent as it is; as
    // with every send here, a failure is ignored.
    std::vector<std::int32_t> rest = flush_resampler(*resampler_);
    if (!rest.empty()) (void)send(sender, std::move(rest));
  }
}

}  // namespace lumirel
