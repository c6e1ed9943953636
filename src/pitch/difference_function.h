#pragma once
// The difference function of one analysis frame:
//   d[tau] = sum over k = 0 .. 2047 of (x[k] - x[k + tau])^2, tau = 0 .. 2047,
// in 64-bit floats. The direct sum is the definition; FastDifference computes the same
// quantity through an FFT cross-correlation and running energy sums, with a bound on
// how far its values may lie from the direct ones.

#include <cstddef>
#include <span>
#include <vector>


#include "pitch/fft.h"

namespace lumirel {

inline constexpr std::size_t kAnalysisFrameSamples = 4096;
// Both the number of lags and the length of each sum.
inline constexpr std::size_t kAnalysisLagCount = 2048;

// One lag of the direct sum, added in k order.
double direct_difference_at(std::span<const double> frame, std::size_t tau) noexcept;

// d[tau] for tau < lag_end (at most 2048) by the direct sum; frame holds 4096 values.
void direct_difference(std::span<const double> frame, std::size_t lag_end,
                       std::span<double> d) noexcept;

// Relative error allowance of FastDifference: every fast value lies within
// kFastDifferenceTolerance * (E_half + E_frame) of the direct sum, where E_half is the
// energy of the frame's first half and E_frame that of the whole frame. Worst-case
// rounding of the transform, the prefix sums and the direct sum itself stays below
// about 2e-12 of that energy; the allowance keeps a factor of five above it.
inline constexpr double kFastDifferenceTolerance = 1e-11;

class FastDifference {
 public:
  FastDifference();

  struct Energies {
    double first_half = 0.0;  // sum of x[k]^2, k < 2048
    double frame = 0.0;       // sum of x[k]^2, k < 4096
  };

  // Fills d[0 .. 2047] for a frame of 4096 values. Not thread-safe: one per thread.
  Energies compute(std::span<const double> frame, std::span<double> d) noexcept;

 private:
  Fft fft_;
  Fft half_fft_;  // the real inverse runs as a complex transform of half the length
  std::vector<double> re_;
  std::vector<double> im_;
  std::vector<double> half_re_;
  std::vector<double> half_im_;
  std::vector<double> cos_;  // cos(2 pi k / 4096), k < 2048
  std::vector<double> sin_;
  std::vector<double> prefix_energy_;  // prefix_energy_[i] = sum of x[k]^2, k < i
};

}  // namespace lumirel
