#pragma once
// Decoders may change the channel count or the rate from one buffer to the next: AAC
// does per frame, a chained Ogg stream at each new link (a live stream whose source
// changes). Everything after the decoder was set up for the layout and rate stated at
// the open, so each buffer is first brought to those: its channels folded or widened,
// another rate converted back to the open's. Buffers that already match pass through
// untouched.
//
// Owned by one decode thread; never shared or locked.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "audio/sample_conversion.h"
#include "audio/sinc_resampler.h"
#include "common/result.h"

namespace lumirel {

// How one decoded buffer is laid out.
struct BufferFormat {
  std::uint16_t channels = 2;
  std::uint32_t sample_rate = 44100;
  // Where each channel sits; empty or of another size: the default layout for the count
  // (the first two the front pair, the rest centre).
  std::span<const ChannelRole> roles;
};

class FormatAdapter {
 public:
  // The layout and rate of the open; `roles` as in BufferFormat.
  FormatAdapter(std::uint16_t channels, std::uint32_t sample_rate, std::vector<ChannelRole> roles = {});

  // `samples` (whole frames in `format`; a trailing partial frame is dropped) in the
  // open's layout and rate. Empty when the buffer has no channel, or while a converter
  // gathers its first block. When the rate changes again, what the previous converter
  // held comes out first. Fails for a rate outside the bounds of audio/source_rate.h.
  Result<std::vector<std::int32_t>> adapt(std::vector<std::int32_t> samples, const BufferFormat& format);

  // What a converter still holds, at the end of the source; empty when none runs.
  std::vector<std::int32_t> flush();

  // A converter runs: buffers of the open's format must still go through adapt(), so
  // they come out after what it holds.
  bool converting() const noexcept { return converter_.has_value(); }

 private:
  std::vector<std::int32_t> to_open_channels(std::vector<std::int32_t> samples, const BufferFormat& format) const;

  std::uint16_t channels_;
  std::uint32_t sample_rate_;
  std::vector<ChannelRole> roles_;
  // From another rate back to the open's, while buffers come at that rate.
  std::optional<Resampler> converter_;
  std::uint32_t converter_rate_ = 0;
};

// The default roles for `channels`: left, right, then centre for the rest.
std::vector<ChannelRole> default_channel_roles(std::uint16_t channels);

}  // namespace lumirel
