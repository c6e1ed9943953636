/*
 * Brings each decoded buffer to the channel count and rate fixed at the open. Channels always pass
 * through stereo as a common step: the buffer is folded or doubled to two channels, then widened
 * by role, kept as is, or averaged to mono for the open's layout. A rate other than the open's
 * goes through a Resampler that is kept across calls while buffers come at that rate. It is
 * flushed and dropped when the rate changes or returns to the open's, so what it held comes out
 * ahead of the new buffer's samples.
 */
#include "audio/format_adapter.h"

#include <utility>

#include "audio/source_rate.h"

namespace lumirel {

namespace {

// Uses the stated roles only when there is one per channel; otherwise it fills `storage` with the
// defaults and returns a view of it, so the caller must keep `storage` alive while it uses the
// result.
std::span<const ChannelRole> roles_or_default(std::span<const ChannelRole> stated, std::uint16_t channels,
                                              std::vector<ChannelRole>& storage) {
  if (stated.size() == channels) return stated;
  storage = default_channel_roles(channels);
  return storage;
}

// Any layout to two channels: mono doubled, wider layouts folded.
std::vector<std::int32_t> to_stereo(std::vector<std::int32_t> samples, std::uint16_t channels,
                                    std::span<const ChannelRole> roles) {
  if (channels == 2) return samples;
  if (channels == 1) return duplicate_mono_to_stereo(samples);
  // Declared in this frame so that default roles built by roles_or_default outlive the downmix
  // call that reads them.
  std::vector<ChannelRole> storage;
  return downmix_to_stereo(samples, roles_or_default(roles, channels, storage));
}

// Two channels to a wider layout by role: each side to its own channels, the mean to
// the centre ones, nothing to the LFE. Folding it back gives the pair again.
std::vector<std::int32_t> widen_stereo(std::span<const std::int32_t> stereo, std::span<const ChannelRole> roles) {
  const std::size_t frames = stereo.size() / 2;
  const std::size_t channels = roles.size();
  std::vector<std::int32_t> out(frames * channels);
  for (std::size_t f = 0; f < frames; ++f) {
    const std::int32_t l = stereo[2 * f], r = stereo[2 * f + 1];
    // Taken in 64 bits so two large samples cannot overflow; the division rounds toward zero: l =
    // 3, r = 4 gives 3, and l = -3, r = -4 gives -3.
    const auto mean = static_cast<std::int32_t>((static_cast<std::int64_t>(l) + r) / 2);
    for (std::size_t c = 0; c < channels; ++c) {
      std::int32_t v = 0;
      switch (roles[c]) {
        case ChannelRole::left: v = l; break;
        case ChannelRole::right: v = r; break;
        case ChannelRole::centre: v = mean; break;
        case ChannelRole::lfe: break;
      }
      out[f * channels + c] = v;
    }
  }
  return out;
}

}  // namespace

std::vector<ChannelRole> default_channel_roles(std::uint16_t channels) {
  // For 6 channels this gives left, right, centre, centre, centre, centre; the LFE role is never
  // assigned here.
  std::vector<ChannelRole> roles(channels, ChannelRole::centre);
  if (channels > 0) roles[0] = ChannelRole::left;
  if (channels > 1) roles[1] = ChannelRole::right;
  return roles;
}

FormatAdapter::FormatAdapter(std::uint16_t channels, std::uint32_t sample_rate, std::vector<ChannelRole> roles)
    : channels_(channels), sample_rate_(sample_rate), roles_(std::move(roles)) {
  // A roles list without one role per channel is replaced, so widen_stereo finds one role for each
  // of channels_.
  if (roles_.size() != channels_) roles_ = default_channel_roles(channels_);
}

std::vector<std::int32_t> FormatAdapter::to_open_channels(std::vector<std::int32_t> samples,
                                                          const BufferFormat& format) const {
  if (format.channels == channels_) return samples;
  std::vector<std::int32_t> stereo = to_stereo(std::move(samples), format.channels, format.roles);
  if (channels_ == 2) return stereo;
  if (channels_ > 2) return widen_stereo(stereo, roles_);
  // Mono is reached through stereo: six channels are first folded to two, then each pair is
  // averaged in 64 bits.
  std::vector<std::int32_t> mono(stereo.size() / 2);
  for (std::size_t f = 0; f < mono.size(); ++f) {
    mono[f] = static_cast<std::int32_t>((static_cast<std::int64_t>(stereo[2 * f]) + stereo[2 * f + 1]) / 2);
  }
  return mono;
}

Result<std::vector<std::int32_t>> FormatAdapter::adapt(std::vector<std::int32_t> samples,
                                                       const BufferFormat& format) {
  if (format.channels == 0 || channels_ == 0) return std::vector<std::int32_t>{};
  if (format.channels == channels_ && format.sample_rate == sample_rate_ && !converter_) return samples;
  // The rate is checked before anything else happens, so a rejected buffer leaves a running
  // converter untouched.
  if (Result<void> rate = check_source_rate(format.sample_rate); !rate.ok()) return fail(std::move(rate).error());

  // Drops a trailing partial frame: 7 samples at 2 channels keep 6.
  samples.resize(samples.size() - samples.size() % format.channels);
  std::vector<std::int32_t> laid_out = to_open_channels(std::move(samples), format);

  std::vector<std::int32_t> out;
  // A converter built for another source rate is flushed first and its samples lead `out`; this
  // also happens when buffers return to the open's rate.
  if (converter_ && converter_rate_ != format.sample_rate) out = flush();
  if (format.sample_rate == sample_rate_) {
    out.insert(out.end(), laid_out.begin(), laid_out.end());
    return out;
  }
  if (!converter_) {
    // Built for channels_ because laid_out is already in the open's layout; it then stays until
    // flush() or a rate change.
    Result<Resampler> made = create_resampler(format.sample_rate, sample_rate_, channels_);
    if (!made.ok()) return fail(std::move(made).error());
    converter_.emplace(std::move(made).value());
    converter_rate_ = format.sample_rate;
  }
  converter_->process(laid_out, out);
  return out;
}

std::vector<std::int32_t> FormatAdapter::flush() {
  std::vector<std::int32_t> out;
  if (!converter_) return out;
  converter_->flush(out);
  // Dropping the converter lets the next buffer at a differing rate build a fresh one for that
  // rate.
  converter_.reset();
  converter_rate_ = 0;
  return out;
}

}  // namespace lumirel
