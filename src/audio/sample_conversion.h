#pragma once
// Decoded audio into the one representation every later stage uses: interleaved
// signed 32-bit samples at full scale. Plus the channel-count adapters the output
// needs, since it takes two-channel blocks only.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "common/result.h"

namespace lumirel {

inline constexpr const char* kUnsupportedSampleFormat = "Unsupported sample format";

// The decoder's sample formats as far as conversion cares. 24-bit sources arrive
// left-justified in s32 and need no shift of their own.
enum class SampleFormat { s16, s32, f32, unsupported };

// Where a source channel sits, for the down-mix.
enum class ChannelRole { left, right, centre, lfe };

// One decoded buffer, borrowed from the decoder. Planar buffers have one plane per
// channel; interleaved ones a single plane holding frames × channels samples. The
// rate and the layout are the buffer's own: a decoder may change them mid-stream.
struct SampleBufferView {
  SampleFormat format = SampleFormat::unsupported;
  bool planar = false;
  std::uint16_t channels = 0;
  std::size_t frames = 0;
  std::span<const std::uint8_t* const> planes;
  std::uint32_t sample_rate = 0;
  std::span<const ChannelRole> roles;  // one per channel when known, else empty
};

// Interleaves and scales: s16 × 65,536; s32 unchanged; f32 clamped to [-1, 1], × 2^31
// in single precision, truncated and saturated, NaN → 0. Any other format fails the
// whole buffer with "Unsupported sample format", even an empty one.
Result<std::vector<std::int32_t>> convert_buffer_to_i32(const SampleBufferView& buffer);

// a, b, c → a, a, b, b, c, c.
std::vector<std::int32_t> duplicate_mono_to_stereo(std::span<const std::int32_t> mono);

// Folds more than two channels into stereo: the front pair at full weight, the centre
// and every further left or right channel at −3 dB, the LFE dropped. Each side is
// divided by the sum of its weights, so a full-scale input cannot clip. `roles` has
// one entry per source channel; `interleaved` holds whole frames.
std::vector<std::int32_t> downmix_to_stereo(std::span<const std::int32_t> interleaved,
                                            std::span<const ChannelRole> roles);

}  // namespace lumirel
