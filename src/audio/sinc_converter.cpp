#include "audio/sinc_converter.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>
#include <string>

namespace lumirel {
namespace {

constexpr std::size_t kTaps = SincConverter::kTaps;
constexpr std::size_t kHistory = kTaps - 1;
constexpr std::size_t kOversampling = SincConverter::kOversampling;
constexpr std::size_t kPhaseRows = kOversampling + 1;

// Eight doubles: one AVX-512 register, two AVX2 or four SSE2 registers; the compiler
// splits it for narrower units. Loads go through memcpy as rows need not be aligned.
typedef double Vec8 __attribute__((vector_size(64)));
constexpr std::size_t kVec = 8;
// Two vectors of partial sums per dot product, so consecutive adds do not wait on one
// another. The summation order is fixed, whatever the instruction set.
constexpr std::size_t kStride = 2 * kVec;
static_assert(kTaps % kStride == 0);
// A kernel shifted by 0 to 7 taps within one more vector, so the frames it multiplies
// start on a 64-byte boundary.
constexpr std::size_t kShiftedTaps = kTaps + kVec;
constexpr std::size_t kShiftedVecs = kShiftedTaps / kVec;

// Everything one block's output loop needs, so the loop can be one function the
// compiler builds per instruction set.
struct FrameLoop {
  const double* phases;          // kPhaseRows × kTaps
  const double* cached_kernels;  // nullptr when kernels are blended per frame
  const double* shifted_kernels; // per cached kernel its kVec shifts; nullptr when none
  double* scratch_kernel;        // kTaps, used when nothing is cached
  std::uint64_t source_rate;
  std::uint64_t output_rate;
  std::uint64_t phase_step;      // num / phase_step indexes the cached kernels
  std::size_t channels;
  const double* const* history;  // per channel, 64-byte aligned: kHistory + block frames,
                                 // then kVec zeros
  double* const* output;         // per channel
};

// A fixed pairwise tree over the sixteen lanes, folded as vectors: halves, then
// quarters, then the last pair.
typedef double Vec4 __attribute__((vector_size(32)));
typedef double Vec2 __attribute__((vector_size(16)));
[[gnu::always_inline]] inline double sum_lanes(const Vec8& a, const Vec8& b) {
  const Vec8 v = a + b;
  const Vec4 w = __builtin_shufflevector(v, v, 0, 1, 2, 3) + __builtin_shufflevector(v, v, 4, 5, 6, 7);
  const Vec2 u = __builtin_shufflevector(w, w, 0, 1) + __builtin_shufflevector(w, w, 2, 3);
  return u[0] + u[1];
}

// The helpers below are inlined into each clone, so no vector crosses a call boundary.
#pragma GCC diagnostic ignored "-Wpsabi"
[[gnu::always_inline]] inline Vec8 load(const double* p) {
  Vec8 v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}

[[gnu::always_inline]] inline void blend_kernel(const double* lo, const double* hi, double a, double* kernel) {
  const double b = 1.0 - a;
  for (std::size_t m = 0; m < kTaps; m += kVec) {
    const Vec8 k = b * load(lo + m) + a * load(hi + m);
    __builtin_memcpy(kernel + m, &k, sizeof k);
  }
}

[[gnu::always_inline]] inline double dot1(const double* kernel, const double* x) {
  Vec8 acc0 = {}, acc1 = {};
  for (std::size_t m = 0; m < kTaps; m += kStride) {
    acc0 += load(kernel + m) * load(x + m);
    acc1 += load(kernel + m + kVec) * load(x + m + kVec);
  }
  return sum_lanes(acc0, acc1);
}

// Both channels of a stereo frame share each kernel load; the sums run as in dot1.
[[gnu::always_inline]] inline void dot2(const double* kernel, const double* x0, const double* x1, double& y0,
                 double& y1) {
  Vec8 a0 = {}, a1 = {}, b0 = {}, b1 = {};
  for (std::size_t m = 0; m < kTaps; m += kStride) {
    const Vec8 k0 = load(kernel + m);
    const Vec8 k1 = load(kernel + m + kVec);
    a0 += k0 * load(x0 + m);
    a1 += k1 * load(x0 + m + kVec);
    b0 += k0 * load(x1 + m);
    b1 += k1 * load(x1 + m + kVec);
  }
  y0 = sum_lanes(a0, a1);
  y1 = sum_lanes(b0, b1);
}

// The kernel of one output phase, held in registers (where there are enough) while
// every output of that phase in the block is computed.
struct HeldKernel {
  Vec8 v[kTaps / kVec];
};

[[gnu::always_inline]] inline void hold_kernel(const double* kernel, HeldKernel& held) {
#pragma GCC unroll 16
  for (std::size_t t = 0; t < kTaps / kVec; ++t) held.v[t] = load(kernel + t * kVec);
}

// The same sums, in the same order, as dot1.
[[gnu::always_inline]] inline double held_dot1(const HeldKernel& k, const double* x) {
  Vec8 acc0 = {}, acc1 = {};
#pragma GCC unroll 16
  for (std::size_t t = 0; t < kTaps / kVec; t += 2) {
    acc0 += k.v[t] * load(x + t * kVec);
    acc1 += k.v[t + 1] * load(x + (t + 1) * kVec);
  }
  return sum_lanes(acc0, acc1);
}

// The same sums, in the same order, as dot2.
[[gnu::always_inline]] inline void held_dot2(const HeldKernel& k, const double* x0,
                                             const double* x1, double& y0, double& y1) {
  Vec8 a0 = {}, a1 = {}, b0 = {}, b1 = {};
#pragma GCC unroll 16
  for (std::size_t t = 0; t < kTaps / kVec; t += 2) {
    a0 += k.v[t] * load(x0 + t * kVec);
    a1 += k.v[t + 1] * load(x0 + (t + 1) * kVec);
    b0 += k.v[t] * load(x1 + t * kVec);
    b1 += k.v[t + 1] * load(x1 + (t + 1) * kVec);
  }
  y0 = sum_lanes(a0, a1);
  y1 = sum_lanes(b0, b1);
}

struct HeldShiftedKernel {
  Vec8 v[kShiftedVecs];
};

[[gnu::always_inline]] inline void hold_shifted(const double* kernel, HeldShiftedKernel& held) {
#pragma GCC unroll 17
  for (std::size_t t = 0; t < kShiftedVecs; ++t) held.v[t] = load(kernel + t * kVec);
}

// x is 64-byte aligned, so no load straddles two cache lines.
[[gnu::always_inline]] inline double shifted_dot1(const HeldShiftedKernel& k, const double* x) {
  Vec8 acc0 = k.v[0] * load(x), acc1 = {};
#pragma GCC unroll 16
  for (std::size_t t = 1; t + 1 < kShiftedVecs; t += 2) {
    acc1 += k.v[t] * load(x + t * kVec);
    acc0 += k.v[t + 1] * load(x + (t + 1) * kVec);
  }
  return sum_lanes(acc0, acc1);
}

[[gnu::always_inline]] inline void shifted_dot2(const HeldShiftedKernel& k, const double* x0,
                                                const double* x1, double& y0, double& y1) {
  Vec8 a0 = k.v[0] * load(x0), a1 = {}, b0 = k.v[0] * load(x1), b1 = {};
#pragma GCC unroll 16
  for (std::size_t t = 1; t + 1 < kShiftedVecs; t += 2) {
    a1 += k.v[t] * load(x0 + t * kVec);
    a0 += k.v[t + 1] * load(x0 + (t + 1) * kVec);
    b1 += k.v[t] * load(x1 + t * kVec);
    b0 += k.v[t + 1] * load(x1 + (t + 1) * kVec);
  }
  y0 = sum_lanes(a0, a1);
  y1 = sum_lanes(b0, b1);
}

// The position of an output and its step to the next, kept exact in whole input frames
// plus num / output_rate; row and remainder of num · kOversampling / output_rate and the
// cached kernel's index are carried along instead of divided out per frame.
struct Position {
  std::uint64_t offset, num, row, rem, cache_index;
};

struct Stepper {
  std::uint64_t out_rate, step_whole, step_num, row_step, rem_step, cache_step, cache_wrap;

  explicit Stepper(const FrameLoop& loop)
      : out_rate(loop.output_rate),
        step_whole(loop.source_rate / out_rate),
        step_num(loop.source_rate % out_rate),
        row_step(step_num * kOversampling / out_rate),
        rem_step(step_num * kOversampling % out_rate),
        cache_step(step_num / loop.phase_step),
        cache_wrap(out_rate / loop.phase_step) {}

  Position start(const FrameLoop& loop, std::uint64_t offset, std::uint64_t num) const {
    return {offset, num, num * kOversampling / out_rate, num * kOversampling % out_rate,
            num / loop.phase_step};
  }

  void advance(Position& p) const {
    p.offset += step_whole;
    p.num += step_num;
    p.row += row_step;
    p.rem += rem_step;
    p.cache_index += cache_step;
    if (p.rem >= out_rate) {
      p.rem -= out_rate;
      ++p.row;
    }
    if (p.num >= out_rate) {
      p.num -= out_rate;
      p.row -= kOversampling;
      p.cache_index -= cache_wrap;
      ++p.offset;
    }
  }
};

// Writes `count` frames from the position (offset, num); the caller advances its own
// position by the same count. Inlined into one entry point per instruction set below,
// which compiles it (and the helpers above) for that set.
[[gnu::always_inline]] inline void frame_loop_body(const FrameLoop& loop, std::size_t count,
                                                   std::uint64_t offset, std::uint64_t num) {
  const Stepper stepper(loop);
  Position p = stepper.start(loop, offset, num);
  const std::uint64_t period = loop.output_rate / loop.phase_step;
  const std::uint64_t advance = loop.source_rate / loop.phase_step;
  if (loop.shifted_kernels) {
    // As below, and every kVec-th output of a phase also shares its offset's place
    // within a cache line: each such group runs with the kernel shifted to match and
    // reads its frames from 64-byte boundaries.
    HeldShiftedKernel held;
    const std::size_t group_step = kVec * period;
    const std::uint64_t group_advance = kVec * advance;
    for (std::size_t first = 0; first < count && first < period; ++first) {
      for (std::size_t j = 0; j < kVec; ++j) {
        const std::size_t n0 = first + j * period;
        if (n0 >= count) break;
        const std::uint64_t at0 = p.offset + j * advance;
        const std::uint64_t shift = at0 % kVec;
        hold_shifted(loop.shifted_kernels + (p.cache_index * kVec + shift) * kShiftedTaps, held);
        std::uint64_t at = at0 - shift;
        for (std::size_t n = n0; n < count; n += group_step, at += group_advance) {
          if (loop.channels == 2) {
            shifted_dot2(held, loop.history[0] + at, loop.history[1] + at, loop.output[0][n],
                         loop.output[1][n]);
          } else {
            for (std::size_t c = 0; c < loop.channels; ++c)
              loop.output[c][n] = shifted_dot1(held, loop.history[c] + at);
          }
        }
      }
      stepper.advance(p);
    }
    return;
  }
  if (loop.cached_kernels) {
    // Outputs one period apart (output_rate / gcd outputs, source_rate / gcd input
    // frames) share their phase, so each kernel is loaded once per block and reused.
    HeldKernel held;
    for (std::size_t first = 0; first < count && first < period; ++first) {
      hold_kernel(loop.cached_kernels + p.cache_index * kTaps, held);
      std::uint64_t at = p.offset;
      for (std::size_t n = first; n < count; n += period, at += advance) {
        if (loop.channels == 2) {
          held_dot2(held, loop.history[0] + at, loop.history[1] + at, loop.output[0][n],
                    loop.output[1][n]);
        } else {
          for (std::size_t c = 0; c < loop.channels; ++c)
            loop.output[c][n] = held_dot1(held, loop.history[c] + at);
        }
      }
      stepper.advance(p);
    }
    return;
  }
  const double inv_out_rate = 1.0 / static_cast<double>(loop.output_rate);
  for (std::size_t n = 0; n < count; ++n) {
    blend_kernel(loop.phases + p.row * kTaps, loop.phases + (p.row + 1) * kTaps,
                 static_cast<double>(p.rem) * inv_out_rate, loop.scratch_kernel);
    const double* kernel = loop.scratch_kernel;
    if (loop.channels == 2) {
      dot2(kernel, loop.history[0] + p.offset, loop.history[1] + p.offset, loop.output[0][n],
           loop.output[1][n]);
    } else {
      for (std::size_t c = 0; c < loop.channels; ++c)
        loop.output[c][n] = dot1(kernel, loop.history[c] + p.offset);
    }
    stepper.advance(p);
  }
}

void frame_loop_generic(const FrameLoop& loop, std::size_t count, std::uint64_t offset,
                        std::uint64_t num) {
  frame_loop_body(loop, count, offset, num);
}

[[gnu::target("avx2,fma")]] void frame_loop_avx2(const FrameLoop& loop, std::size_t count,
                                                 std::uint64_t offset, std::uint64_t num) {
  frame_loop_body(loop, count, offset, num);
}

[[gnu::target("avx512f,avx2,fma")]] void frame_loop_avx512(const FrameLoop& loop,
                                                           std::size_t count,
                                                           std::uint64_t offset,
                                                           std::uint64_t num) {
  frame_loop_body(loop, count, offset, num);
}

// The kernel at x input frames from its centre, for a cutoff given as a fraction of the
// input band: cutoff · sinc(cutoff · x) · blackman_harris(x)², zero from |x| = 64 on.
double kernel_value(double x, double cutoff) noexcept {
  constexpr double half = static_cast<double>(kTaps) / 2.0;
  if (std::fabs(x) >= half) return 0.0;
  constexpr double pi = std::numbers::pi;
  const double y = pi * cutoff * x;
  const double sinc = (y == 0.0) ? 1.0 : std::sin(y) / y;
  // Four-term Blackman-Harris, centred on the kernel and spanning all taps.
  const double phase = 2.0 * pi * x / static_cast<double>(kTaps);
  const double window = 0.35875 + 0.48829 * std::cos(phase) + 0.14128 * std::cos(2.0 * phase) +
                        0.01168 * std::cos(3.0 * phase);
  return cutoff * sinc * window * window;
}

using FrameLoopFn = void (*)(const FrameLoop&, std::size_t, std::uint64_t, std::uint64_t);

FrameLoopFn frame_loop_for(SincConverter::VectorPath path) {
  switch (path) {
    case SincConverter::VectorPath::avx512: return frame_loop_avx512;
    case SincConverter::VectorPath::avx2: return frame_loop_avx2;
    case SincConverter::VectorPath::generic: break;
  }
  return frame_loop_generic;
}

}  // namespace

std::vector<SincConverter::VectorPath> SincConverter::supported_paths() {
  std::vector<VectorPath> paths;
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx2") &&
      __builtin_cpu_supports("fma"))
    paths.push_back(VectorPath::avx512);
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))
    paths.push_back(VectorPath::avx2);
  paths.push_back(VectorPath::generic);
  return paths;
}

Result<SincConverter> SincConverter::create(std::uint32_t source_rate,
                                            std::uint32_t output_rate, std::size_t channels,
                                            std::optional<VectorPath> path) {
  if (source_rate == 0 || output_rate == 0)
    return fail("sample rates must be positive (" + std::to_string(source_rate) + " → " +
                std::to_string(output_rate) + ")");
  if (channels == 0) return fail("no channels");
  const auto supported = supported_paths();
  if (!path) path = supported.front();
  if (std::find(supported.begin(), supported.end(), *path) == supported.end())
    return fail("this processor lacks the instruction set asked for");
  return SincConverter(source_rate, output_rate, channels, *path);
}

SincConverter::SincConverter(std::uint32_t source_rate, std::uint32_t output_rate,
                             std::size_t channels, VectorPath path)
    : path_(path),
      source_rate_(source_rate),
      output_rate_(output_rate),
      channels_(channels),
      ratio_(static_cast<double>(output_rate) / static_cast<double>(source_rate)),
      cutoff_(ratio_ < 1.0 ? kCutoff * ratio_ : kCutoff),
      phases_(kPhaseRows * kTaps),
      scratch_kernel_(kTaps),
      history_(channels, std::vector<double>(kHistory + kBlockFrames + 2 * kVec, 0.0)),
      history_start_(channels),
      history_rows_(channels),
      output_rows_(channels) {
  // Tap m of row p sits p / kOversampling + (kTaps/2 - 1) - m input frames from the
  // kernel's centre: the taps run forward in time, the fraction pushes the centre on.
  const double centre = static_cast<double>(kTaps) / 2.0 - 1.0;
  for (std::size_t p = 0; p < kPhaseRows; ++p) {
    const double fraction = static_cast<double>(p) / static_cast<double>(kOversampling);
    for (std::size_t m = 0; m < kTaps; ++m)
      phases_[p * kTaps + m] = kernel_value(fraction + centre - static_cast<double>(m), cutoff_);
  }

  // Output fractions are multiples of gcd / output_rate, so a rate pair with a small
  // reduced output rate (44.1 → 192 kHz: 640) reuses the same few kernels all along.
  phase_step_ = std::gcd(source_rate_, output_rate_);
  const std::uint64_t distinct = output_rate_ / phase_step_;
  if (distinct <= kMaxCachedPhases) {
    cached_kernels_.resize(distinct * kTaps);
    for (std::uint64_t i = 0; i < distinct; ++i) {
      const double* kernel = kernel_for(i * phase_step_);
      std::copy(kernel, kernel + kTaps, cached_kernels_.begin() + i * kTaps);
    }
  }
  if (!cached_kernels_.empty() && distinct <= kMaxShiftedPhases) {
    shifted_kernels_.assign(distinct * kVec * kShiftedTaps, 0.0);
    for (std::uint64_t i = 0; i < distinct; ++i)
      for (std::size_t shift = 0; shift < kVec; ++shift)
        std::copy(cached_kernels_.begin() + i * kTaps, cached_kernels_.begin() + (i + 1) * kTaps,
                  shifted_kernels_.begin() + (i * kVec + shift) * kShiftedTaps + shift);
  }
  // Each channel's frames start on a 64-byte boundary within its list.
  for (std::size_t c = 0; c < channels_; ++c) {
    const auto address = reinterpret_cast<std::uintptr_t>(history_[c].data());
    history_start_[c] = ((64 - address % 64) % 64) / sizeof(double);
  }
}

// The blend for one output fraction, computed exactly as the frame loop does it.
const double* SincConverter::kernel_for(std::uint64_t num) noexcept {
  const std::uint64_t scaled = num * kOversampling;
  const std::uint64_t row = scaled / output_rate_;
  const double a =
      static_cast<double>(scaled % output_rate_) * (1.0 / static_cast<double>(output_rate_));
  blend_kernel(phases_.data() + row * kTaps, phases_.data() + (row + 1) * kTaps, a,
               scratch_kernel_.data());
  return scratch_kernel_.data();
}

std::size_t SincConverter::max_output_frames() const noexcept {
  // ceil(kBlockFrames · out / in) frames at most start inside one block.
  return static_cast<std::size_t>((kBlockFrames * output_rate_ + source_rate_ - 1) /
                                  source_rate_);
}

Result<std::size_t> SincConverter::process(std::span<const std::span<const double>> input,
                                           std::span<const std::span<double>> output) {
  if (input.size() != channels_ || output.size() != channels_)
    return fail("expected " + std::to_string(channels_) + " channels, got " +
                std::to_string(input.size()) + " in and " + std::to_string(output.size()) +
                " out");
  for (const auto& channel : input)
    if (channel.size() != kBlockFrames)
      return fail("input block of " + std::to_string(channel.size()) + " frames, expected " +
                  std::to_string(kBlockFrames));

  // Outputs whose position lies inside this block: those before block_end, in units of
  // 1 / output_rate of an input frame.
  const std::uint64_t position = offset_ * output_rate_ + num_;
  const std::uint64_t block_end = kBlockFrames * output_rate_;
  const std::size_t count =
      position >= block_end
          ? 0
          : static_cast<std::size_t>((block_end - position + source_rate_ - 1) / source_rate_);
  for (const auto& channel : output)
    if (channel.size() < count)
      return fail("output of " + std::to_string(channel.size()) + " frames cannot hold " +
                  std::to_string(count));

  for (std::size_t c = 0; c < channels_; ++c) {
    double* frames = history_[c].data() + history_start_[c];
    std::copy(input[c].begin(), input[c].end(), frames + kHistory);
    history_rows_[c] = frames;
    output_rows_[c] = output[c].data();
  }

  FrameLoop loop{phases_.data(),
                 cached_kernels_.empty() ? nullptr : cached_kernels_.data(),
                 shifted_kernels_.empty() ? nullptr : shifted_kernels_.data(),
                 scratch_kernel_.data(),
                 source_rate_,
                 output_rate_,
                 phase_step_,
                 channels_,
                 history_rows_.data(),
                 output_rows_.data()};
  frame_loop_for(path_)(loop, count, offset_, num_);

  const std::uint64_t next = position + count * source_rate_ - block_end;
  offset_ = next / output_rate_;
  num_ = next % output_rate_;
  for (std::size_t c = 0; c < channels_; ++c) {
    double* frames = history_[c].data() + history_start_[c];
    std::copy(frames + kBlockFrames, frames + kBlockFrames + kHistory, frames);
  }
  return count;
}

}  // namespace lumirel
