#include "playback/playback_chain.h"

#include <cstdio>
#include <string>
#include <utility>

#include "common/log.h"

namespace lumirel {

namespace {

std::vector<ChannelRole> roles_for(std::uint16_t channels, std::vector<ChannelRole> stated) {
  if (stated.size() == channels) return stated;
  // No layout stated: the first two are the front pair, the rest fold in as centre.
  std::vector<ChannelRole> roles(channels, ChannelRole::centre);
  if (channels > 0) roles[0] = ChannelRole::left;
  if (channels > 1) roles[1] = ChannelRole::right;
  return roles;
}

}  // namespace

std::string sinc_resampler_line(std::string_view tag, std::uint32_t source_rate, std::uint32_t output_rate) {
  char ratio[64];
  std::snprintf(ratio, sizeof ratio, "%.4f", static_cast<double>(output_rate) / source_rate);
  return std::string(tag) + " Sinc resampler: " + std::to_string(source_rate) + "→" +
         std::to_string(output_rate) + " Hz (ratio " + ratio + ")";
}

Result<PlaybackChain> PlaybackChain::create(const ChainSetup& setup) {
  // More than two channels fold to stereo before the shifter: the output takes two, and
  // shifting channels that are then mixed away would only cost time.
  const std::uint16_t shifter_channels = setup.source_channels > 2 ? 2 : setup.source_channels;
  Result<PitchShifter> shifter = create_pitch_shifter(setup.cents, shifter_channels, setup.source_rate);
  if (!shifter.ok()) return fail(std::move(shifter).error());

  std::optional<Resampler> resampler;
  if (setup.output_rate != setup.source_rate) {
    log::out(sinc_resampler_line(setup.tag, setup.source_rate, setup.output_rate));
    Result<Resampler> made = create_resampler(setup.source_rate, setup.output_rate, 2);
    if (!made.ok()) return fail(std::move(made).error());
    resampler.emplace(std::move(made).value());
  }

  SchumannGenerator pulses = create_schumann_generator(setup.output_rate, 2, setup.day_of_year);
  std::vector<ChannelRole> roles;
  if (setup.source_channels > 2) roles = roles_for(setup.source_channels, setup.channel_roles);
  return PlaybackChain(std::move(shifter).value(), std::move(resampler), std::move(pulses), setup.source_channels,
                       std::move(roles));
}

PlaybackChain::PlaybackChain(PitchShifter shifter, std::optional<Resampler> resampler,
                             SchumannGenerator pulses, std::uint16_t channels, std::vector<ChannelRole> roles)
    : shifter_(std::move(shifter)),
      resampler_(std::move(resampler)),
      pulses_(std::move(pulses)),
      source_channels_(channels),
      channel_roles_(std::move(roles)) {}

std::vector<std::int32_t> PlaybackChain::to_output(std::vector<std::int32_t> shifted) {
  if (source_channels_ == 1) shifted = duplicate_mono_to_stereo(shifted);
  if (resampler_) return resample_samples(*resampler_, shifted);
  return shifted;
}

std::vector<std::int32_t> PlaybackChain::process(std::span<const std::int32_t> samples) {
  if (source_channels_ > 2) {
    std::vector<std::int32_t> stereo = downmix_to_stereo(samples, channel_roles_);
    return to_output(shift_pitch(shifter_, stereo));
  }
  return to_output(shift_pitch(shifter_, samples));
}

Result<void> PlaybackChain::send(ChunkSender& sender, std::vector<std::int32_t> block) {
  mix_schumann_pulses(pulses_, block);
  return sender.send(AudioChunk{std::move(block), 2});
}

void PlaybackChain::flush_into(ChunkSender& sender) {
  std::vector<std::int32_t> tail = flush_pitch_shifter(shifter_);
  if (!tail.empty()) {
    std::vector<std::int32_t> block = to_output(std::move(tail));
    if (!block.empty()) (void)send(sender, std::move(block));
  }
  if (resampler_) {
    std::vector<std::int32_t> rest = flush_resampler(*resampler_);
    if (!rest.empty()) (void)send(sender, std::move(rest));
  }
}

}  // namespace lumirel
