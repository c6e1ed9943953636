/*
 * Turns decoded buffers of 16-bit, 32-bit or float samples, planar or interleaved, into
 * interleaved full-scale 32-bit samples, and adapts the channel count to stereo.
 * convert_buffer_to_i32 picks a loader and scaler for each format, and interleave walks frames in
 * the outer loop and channels in the inner one. The two adapters take that interleaved output and
 * either duplicate a mono channel or fold a wider frame with normalised weights.
 */
#include "audio/sample_conversion.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "common/sample_convert.h"

namespace lumirel {

namespace {

template <class T>
T load(const std::uint8_t* p, std::size_t index) {
  T v;
  std::memcpy(&v, p + index * sizeof(T), sizeof(T));  // planes need not be aligned for T
  return v;
}

// -32768 × 65536 is exactly INT32_MIN, and 32767 × 65536 is 2,147,418,112, so the product never
// overflows.
std::int32_t from_s16(std::int16_t v) { return static_cast<std::int32_t>(v) * 65536; }
std::int32_t from_s32(std::int32_t v) { return v; }

// Scaling a float by a power of two is exact in single and double precision alike,
// so the shared double helper gives the single-precision result.
std::int32_t from_f32(float v) { return float_to_i32(v, kScale2Pow31); }

// Normalised weights keep a mix within the input range up to rounding; clamp anyway.
std::int32_t to_i32(double v) {
  // Rounds to nearest before clamping; both bounds are exact in a double, so the cast below only
  // sees in-range values.
  v = std::round(v);
  if (v >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}

template <class T, class Convert>
std::vector<std::int32_t> interleave(const SampleBufferView& b, Convert convert) {
  // For planar input, out[f·channels + c] comes from plane c at index f; for interleaved input it
  // comes from plane 0 at that same index.
  std::vector<std::int32_t> out(b.frames * b.channels);
  std::size_t i = 0;
  for (std::size_t f = 0; f < b.frames; ++f) {
    for (std::size_t c = 0; c < b.channels; ++c) {
      out[i++] = b.planar ? convert(load<T>(b.planes[c], f))
                          : convert(load<T>(b.planes[0], f * b.channels + c));
    }
  }
  return out;
}

}  // namespace

Result<std::vector<std::int32_t>> convert_buffer_to_i32(const SampleBufferView& buffer) {
  std::size_t needed_planes = buffer.planar ? buffer.channels : 1;
  // With no frames the plane count is not checked, and an unsupported format still fails in the
  // switch below.
  if (buffer.frames > 0 && buffer.planes.size() < needed_planes) {
    return fail(kUnsupportedSampleFormat);
  }
  switch (buffer.format) {
    case SampleFormat::s16: return interleave<std::int16_t>(buffer, from_s16);
    case SampleFormat::s32: return interleave<std::int32_t>(buffer, from_s32);
    case SampleFormat::f32: return interleave<float>(buffer, from_f32);
    case SampleFormat::unsupported: break;
  }
  return fail(kUnsupportedSampleFormat);
}

std::vector<std::int32_t> duplicate_mono_to_stereo(std::span<const std::int32_t> mono) {
  std::vector<std::int32_t> out(mono.size() * 2);
  for (std::size_t i = 0; i < mono.size(); ++i) {
    out[2 * i] = mono[i];
    out[2 * i + 1] = mono[i];
  }
  return out;
}

std::vector<std::int32_t> downmix_to_stereo(std::span<const std::int32_t> interleaved,
                                            std::span<const ChannelRole> roles) {
  constexpr double kFront = 1.0;
  constexpr double kSurround = 0.70710678118654752;  // −3 dB
  const std::size_t channels = roles.size();
  if (channels == 0) return {};

  // A role-specific weight per channel and side; the first left and the first right
  // channel are the front pair, later ones are surrounds.
  std::vector<double> to_left(channels, 0.0), to_right(channels, 0.0);
  bool front_left_seen = false, front_right_seen = false;
  // With roles L, R, C, LFE, Ls, Rs the left weights are L 1, C 0.7071 and Ls 0.7071. Divided by
  // their sum of 2.4142 they become 0.4142, 0.2929 and 0.2929, and the right side mirrors this.
  for (std::size_t c = 0; c < channels; ++c) {
    switch (roles[c]) {
      case ChannelRole::left:
        to_left[c] = front_left_seen ? kSurround : kFront;
        front_left_seen = true;
        break;
      case ChannelRole::right:
        to_right[c] = front_right_seen ? kSurround : kFront;
        front_right_seen = true;
        break;
      case ChannelRole::centre:
        to_left[c] = kSurround;
        to_right[c] = kSurround;
        break;
      // LFE keeps weight 0 on both sides; if every channel is LFE, both sums stay 0, the division
      // is skipped and every output sample is 0.
      case ChannelRole::lfe: break;
    }
  }
  double left_sum = 0.0, right_sum = 0.0;
  for (std::size_t c = 0; c < channels; ++c) {
    left_sum += to_left[c];
    right_sum += to_right[c];
  }
  for (std::size_t c = 0; c < channels; ++c) {
    if (left_sum > 0.0) to_left[c] /= left_sum;
    if (right_sum > 0.0) to_right[c] /= right_sum;
  }

  // Integer division drops any trailing partial frame.
  const std::size_t frames = interleaved.size() / channels;
  std::vector<std::int32_t> out(frames * 2);
  for (std::size_t f = 0; f < frames; ++f) {
    const std::int32_t* frame = interleaved.data() + f * channels;
    double l = 0.0, r = 0.0;
    for (std::size_t c = 0; c < channels; ++c) {
      l += to_left[c] * frame[c];
      r += to_right[c] * frame[c];
    }
    out[2 * f] = to_i32(l);
    out[2 * f + 1] = to_i32(r);
  }
  return out;
}

}  // namespace lumirel
