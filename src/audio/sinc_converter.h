#pragma once
// Band-limited sinc sample-rate converter on fixed input blocks, in 64-bit float.
//
// Every output frame is the input convolved with a windowed sinc of 128 taps, read from
// a table oversampled 128 times per input sample interval and linearly interpolated
// between neighbouring table points. The converter keeps the last 127 input frames of
// every channel between blocks, so the stream is filtered as one; its delay (64 input
// frames) is not compensated: the first outputs come from the silence before the stream.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/result.h"

namespace lumirel {

class SincConverter {
 public:
  static constexpr std::size_t kTaps = 128;
  // Table points per input sample interval.
  static constexpr std::size_t kOversampling = 128;
  static constexpr double kCutoff = 0.95;
  static constexpr std::size_t kBlockFrames = 1024;
  // Above this many distinct output phases the blended kernels are not cached (1 MiB).
  static constexpr std::size_t kMaxCachedPhases = 1024;
  // Up to this many, each cached kernel is also kept in its eight shifts within a
  // 64-byte line (at most 557 KiB), so every frame is read from aligned memory.
  static constexpr std::size_t kMaxShiftedPhases = 64;

  // The instruction sets the frame loop is built for. All give the same output within
  // rounding: they differ only in whether multiply and add are fused.
  enum class VectorPath { avx512, avx2, generic };
  // Those this processor runs, best first.
  static std::vector<VectorPath> supported_paths();

  // Fails for a zero rate, no channels, or a path this processor cannot run; without a
  // path, the best it runs.
  static Result<SincConverter> create(std::uint32_t source_rate, std::uint32_t output_rate,
                                      std::size_t channels,
                                      std::optional<VectorPath> path = std::nullopt);

  VectorPath path() const noexcept { return path_; }
  double ratio() const noexcept { return ratio_; }
  double cutoff() const noexcept { return cutoff_; }
  std::size_t channels() const noexcept { return channels_; }
  // The most frames one block can produce.
  std::size_t max_output_frames() const noexcept;

  // Converts one block of exactly kBlockFrames frames per channel (input[c] is channel c)
  // and writes the frames it yields to the start of every output[c]; returns their count.
  // Fails, changing nothing, when the spans have the wrong count or size.
  Result<std::size_t> process(std::span<const std::span<const double>> input,
                              std::span<const std::span<double>> output);

 private:
  SincConverter(std::uint32_t source_rate, std::uint32_t output_rate, std::size_t channels,
                VectorPath path);
  // history_start_ holds offsets into this converter's own lists.
  SincConverter(const SincConverter&) = delete;
  SincConverter& operator=(const SincConverter&) = delete;

 public:
  SincConverter(SincConverter&&) noexcept = default;
  SincConverter& operator=(SincConverter&&) noexcept = default;

 private:
  const double* kernel_for(std::uint64_t num) noexcept;

  VectorPath path_;
  std::uint64_t source_rate_;
  std::uint64_t output_rate_;
  std::size_t channels_;
  double ratio_;
  double cutoff_;
  // The table as kOversampling + 1 phases of kTaps points each, phase p holding the taps
  // for an output that lies p / kOversampling of an interval past its integer position,
  // in input order: a kernel is the blend of two neighbouring rows.
  std::vector<double> phases_;
  // Blended kernels for every output phase the rate pair can produce (num / gcd), when
  // there are few enough of them; empty otherwise.
  std::vector<double> cached_kernels_;
  // Per cached kernel, its shifts by 0 to 7 taps in kTaps + 8 points; empty when none.
  std::vector<double> shifted_kernels_;
  std::uint64_t phase_step_ = 1;  // gcd of the rates: output fractions are multiples of it
  std::vector<double> scratch_kernel_;
  // Per channel, from history_start_ on (a 64-byte boundary): the 127 frames before the
  // block, the block, then 8 zeros that the shifted kernels reach with zero weight.
  std::vector<std::vector<double>> history_;
  std::vector<std::size_t> history_start_;
  // Row pointers handed to the frame loop, kept to spare an allocation per block.
  std::vector<const double*> history_rows_;
  std::vector<double*> output_rows_;
  // The next output's position: offset_ whole input frames past the current block's
  // start plus num_ / output_rate_ of a frame.
  std::uint64_t offset_ = 0;
  std::uint64_t num_ = 0;
};

}  // namespace lumirel
