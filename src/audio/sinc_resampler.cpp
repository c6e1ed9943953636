/*
 * Turns interleaved 32-bit samples into per-channel doubles, gathers them in `pending_`, and feeds
 * whole blocks of `chunk_size_` frames to the `SincConverter`. Each block's output is written into
 * `output_` and then interleaved back into 32-bit samples appended to the caller's vector. Stereo
 * goes through vector paths, built both for AVX2 and for the baseline and picked by the processor
 * at first use; any other channel count uses scalar loops. `flush` pads the remainder with zeros
 * so it forms one last block. The free functions wrap `create`, `process` and `flush`, returning
 * fresh vectors.
 */
#include "audio/sinc_resampler.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "common/log.h"
#include "common/sample_convert.h"

namespace lumirel {
namespace {

// Room for two blocks, so a block's worth of new input rarely grows a pending list.
constexpr std::size_t kPendingReserveFrames = 2048;
// The ratio may never change, but the output lists are sized as if it could double.
constexpr double kLargestRatioChange = 2.0;

// float_to_i32 at the scale 2,147,483,647, four frames at a time. After the clamp the
// scaled value lies within ±2,147,483,647, so the truncating conversion is the truncation
// and the saturation never triggers; NaN fails every comparison and is replaced by 0.
typedef double F64x4 __attribute__((vector_size(32)));
typedef std::int32_t I32x4 __attribute__((vector_size(16)));
typedef std::int32_t I32x8 __attribute__((vector_size(32)));
typedef long long M64x4 __attribute__((vector_size(32)));

// Reads its four doubles itself: a 32-byte vector taken by value would have the
// baseline build's ABI note about its passing, although every call is inlined.
inline I32x4 to_i32x4(const double* four) noexcept {
  F64x4 x;
  std::memcpy(&x, four, sizeof x);
  const F64x4 one = {1.0, 1.0, 1.0, 1.0};
  const F64x4 zero = {};
  x = (x == x) ? x : zero;
  x = (x > one) ? one : x;
  x = (x < -one) ? -one : x;
  // The conversion truncates toward zero: 0.5 scales to 1,073,741,823.5 and becomes 1,073,741,823.
  return __builtin_convertvector(x * kScaleI32Max, I32x4);
}

// Writes L0 R0 L1 R1 … by pairing lane i of the left vector with lane i of the right. For 10
// frames, two vector passes cover 8 and the scalar loop handles the last 2.
inline void interleave_stereo_body(const double* left, const double* right, std::size_t frames,
                                   std::int32_t* out) noexcept {
  std::size_t f = 0;
  for (; f + 4 <= frames; f += 4) {
    const I32x8 both = __builtin_shufflevector(to_i32x4(left + f), to_i32x4(right + f), 0, 4, 1, 5, 2, 6, 3, 7);
    std::memcpy(out + 2 * f, &both, sizeof both);
  }
  for (; f < frames; ++f) {
    out[2 * f] = float_to_i32(left[f], kScaleI32Max);
    out[2 * f + 1] = float_to_i32(right[f], kScaleI32Max);
  }
}

// The inverse of interleave: even lanes go left and odd lanes go right, each divided by the scale,
// so 2,147,483,647 maps to exactly 1.0.
inline void split_stereo_body(const std::int32_t* in, std::size_t frames, double* left,
                              double* right) noexcept {
  std::size_t f = 0;
  const F64x4 scale = {kScaleI32Max, kScaleI32Max, kScaleI32Max, kScaleI32Max};
  for (; f + 4 <= frames; f += 4) {
    I32x8 both;
    std::memcpy(&both, in + 2 * f, sizeof both);
    const I32x4 l = __builtin_shufflevector(both, both, 0, 2, 4, 6);
    const I32x4 r = __builtin_shufflevector(both, both, 1, 3, 5, 7);
    const F64x4 lf = __builtin_convertvector(l, F64x4) / scale;
    const F64x4 rf = __builtin_convertvector(r, F64x4) / scale;
    std::memcpy(left + f, &lf, sizeof lf);
    std::memcpy(right + f, &rf, sizeof rf);
  }
  for (; f < frames; ++f) {
    left[f] = static_cast<double>(in[2 * f]) / kScaleI32Max;
    right[f] = static_cast<double>(in[2 * f + 1]) / kScaleI32Max;
  }
}

// Built for AVX2 as well: the baseline build lowers these vectors poorly. Picked at
// first use rather than by an ifunc resolver, which runs while the program is still
// being relocated, before a sanitizer's runtime is up.
[[gnu::target("avx2")]] void interleave_stereo_avx2(const double* left, const double* right,
                                                    std::size_t frames, std::int32_t* out) noexcept {
  interleave_stereo_body(left, right, frames, out);
}
void interleave_stereo_baseline(const double* left, const double* right, std::size_t frames,
                                std::int32_t* out) noexcept {
  interleave_stereo_body(left, right, frames, out);
}
[[gnu::target("avx2")]] void split_stereo_avx2(const std::int32_t* in, std::size_t frames, double* left,
                                               double* right) noexcept {
  split_stereo_body(in, frames, left, right);
}
void split_stereo_baseline(const std::int32_t* in, std::size_t frames, double* left,
                           double* right) noexcept {
  split_stereo_body(in, frames, left, right);
}

// The function-local static is initialised once, safely across threads, so the processor is
// queried only on the first call.
bool cpu_has_avx2() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return has;
}

void interleave_stereo(const double* left, const double* right, std::size_t frames,
                       std::int32_t* out) noexcept {
  (cpu_has_avx2() ? interleave_stereo_avx2 : interleave_stereo_baseline)(left, right, frames, out);
}

void split_stereo(const std::int32_t* in, std::size_t frames, double* left, double* right) noexcept {
  (cpu_has_avx2() ? split_stereo_avx2 : split_stereo_baseline)(in, frames, left, right);
}

// The ratio is printed with six decimals; the rates and chunk size are printed as integers.
std::string created_line(std::uint32_t from, std::uint32_t to, double ratio,
                         std::size_t chunk) {
  char ratio_text[64];
  std::snprintf(ratio_text, sizeof ratio_text, "%.6f", ratio);
  return std::string(kResamplerTag) + " Created: " + std::to_string(from) + "→" +
         std::to_string(to) + " Hz, ratio " + ratio_text + ", chunk_size " +
         std::to_string(chunk);
}

}  // namespace

Result<Resampler> Resampler::create(std::uint32_t source_rate, std::uint32_t output_rate,
                                    std::size_t channels,
                                    std::optional<SincConverter::VectorPath> path) {
  auto converter = SincConverter::create(source_rate, output_rate, channels, path);
  // On failure nothing is logged; the converter's text comes back prefixed with "Resampler: ".
  if (!converter) return prefixed("Resampler: ", Result<Resampler>(fail(converter.error())));
  Resampler resampler(std::move(converter).value(), channels);
  log::out(created_line(source_rate, output_rate, resampler.ratio(), resampler.chunk_size_));
  return resampler;
}

Resampler::Resampler(SincConverter converter, std::size_t channels)
    : converter_(std::move(converter)),
      pending_(channels),
      output_(channels),
      channels_(channels),
      block_views_(channels),
      output_views_(channels) {
  // The buffer size is chunk × ratio × 2 + 10; at a ratio of 4.0 that is 1024 × 4 × 2 + 10 = 8202
  // frames. The max with max_output_frames below guarantees a whole block's output always fits.
  const auto output_frames = static_cast<std::size_t>(
      static_cast<double>(chunk_size_) * converter_.ratio() * kLargestRatioChange + 10.0);
  for (std::size_t c = 0; c < channels_; ++c) {
    pending_[c].reserve(kPendingReserveFrames);
    output_[c].assign(std::max(output_frames, converter_.max_output_frames()), 0.0);
    // The views refer to each list's storage, so output_ must not be resized after this point.
    output_views_[c] = output_[c];
  }
}

void Resampler::process(std::span<const std::int32_t> in, std::vector<std::int32_t>& out) {
  // Integer division drops a trailing partial frame: 7 stereo samples give 3 frames. All pending
  // lists share one length, so the first list's size is the offset where new frames are written.
  const std::size_t frames = in.size() / channels_;
  const std::size_t start = pending_.front().size();
  for (auto& channel : pending_) channel.resize(start + frames);
  if (channels_ == 2) {
    split_stereo(in.data(), frames, pending_[0].data() + start, pending_[1].data() + start);
  } else {
    // Any channel count other than 2 de-interleaves with scalar code: sample f × channels + c
    // belongs to channel c.
    for (std::size_t c = 0; c < channels_; ++c)
      for (std::size_t f = 0; f < frames; ++f)
        pending_[c][start + f] = static_cast<double>(in[f * channels_ + c]) / kScaleI32Max;
  }
  convert_pending(out);
}

void Resampler::flush(std::vector<std::int32_t>& out) {
  // Between calls fewer than chunk_size_ frames are pending, so padding with zeros to chunk_size_
  // yields exactly one block, and convert_pending then empties the lists.
  if (pending_.front().empty()) return;
  for (auto& channel : pending_) channel.resize(chunk_size_, 0.0);
  convert_pending(out);
}

void Resampler::convert_pending(std::vector<std::int32_t>& out) {
  std::size_t taken = 0;
  // Counts the frames consumed in this call. With 2500 pending, blocks start at 0 and 1024, taken
  // ends at 2048, and 452 frames stay pending.
  while (pending_.front().size() - taken >= chunk_size_) {
    for (std::size_t c = 0; c < channels_; ++c)
      block_views_[c] = std::span<const double>(pending_[c]).subspan(taken, chunk_size_);
    // taken advances before the conversion, so the erase below also removes a block that failed.
    taken += chunk_size_;
    auto produced = converter_.process(block_views_, output_views_);
    if (!produced) {
      // The block is lost; what follows it waits for the next call.
      log::err(std::string(kResamplerTag) + " Error: " + produced.error());
      break;
    }
    const std::size_t frames = *produced;
    const std::size_t start = out.size();
    // Existing contents of out are kept, so a call appends after earlier samples.
    out.resize(start + frames * channels_);
    std::int32_t* dst = out.data() + start;
    if (channels_ == 2) {
      interleave_stereo(output_[0].data(), output_[1].data(), frames, dst);
    } else {
      for (std::size_t f = 0; f < frames; ++f)
        for (std::size_t c = 0; c < channels_; ++c)
          *dst++ = float_to_i32(output_[c][f], kScaleI32Max);
    }
  }
  // The consumed frames are erased once after the loop, shifting the remainder to the front a
  // single time rather than once per block.
  for (auto& channel : pending_)
    channel.erase(channel.begin(), channel.begin() + static_cast<std::ptrdiff_t>(taken));
}

Result<Resampler> create_resampler(std::uint32_t source_rate, std::uint32_t output_rate,
                                   std::size_t channels) {
  return Resampler::create(source_rate, output_rate, channels);
}

// Each call returns a new vector, empty when the samples completed no block.
std::vector<std::int32_t> resample_samples(Resampler& resampler,
                                           std::span<const std::int32_t> samples) {
  std::vector<std::int32_t> out;
  resampler.process(samples, out);
  return out;
}

// Empty when nothing was pending; afterwards nothing is pending.
std::vector<std::int32_t> flush_resampler(Resampler& resampler) {
  std::vector<std::int32_t> out;
  resampler.flush(out);
  return out;
}

}  // namespace lumirel
