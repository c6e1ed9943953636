#pragma once
// The pitch of one 4096-sample analysis frame, as its deviation in cents from the
// equal-tempered grid at A4 = 440 Hz: difference function, cumulative-mean
// normalisation, threshold search for the first dip, parabolic refinement, and the
// frequency and deviation filters.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "pitch/difference_function.h"

namespace lumirel {

enum class DifferenceMethod {
  // FFT correlation; any decision its error bound cannot settle is taken again with
  // the direct sum, so the outcome equals the direct method's.
  fast,
  // The direct sum over the lags the search can reach.
  direct,
};

struct LagBounds {
  std::uint64_t min = 0;  // rate / 4000, truncated
  std::uint64_t max = 0;  // min(rate / 50, 2047), truncated
};

LagBounds analysis_lag_bounds(double sample_rate) noexcept;

// Truncates toward zero into an unsigned 64-bit value: negative and NaN give 0, values
// past the range give the maximum.
std::uint64_t truncate_to_unsigned(double value) noexcept;

class FramePitchEstimator {
 public:
  FramePitchEstimator(double sample_rate, DifferenceMethod method);

  // The frame's kept deviation in cents (strictly inside +-45), or nothing when the
  // frame has no pitch or it fails a filter. frame holds 4096 samples. Not thread-safe.
  std::optional<double> deviation_cents(std::span<const float> frame);

  // Frames whose outcome the fast method left to the direct sum.
  std::size_t direct_fallbacks() const noexcept { return direct_fallbacks_; }

 private:
  enum class Outcome { no_value, value, undecided };
  struct FrameResult {
    Outcome outcome = Outcome::no_value;
    double deviation_cents = 0.0;
  };

  FrameResult estimate_direct();
  FrameResult estimate_fast();
  // Cumulative-mean normalisation of d_ over [1, lag_end_) with error bounds: d_ values
  // not marked exact lie within `tolerance` of the direct ones.
  void normalise(double tolerance);
  void normalise_one(std::size_t tau, double tolerance);
  FrameResult search_and_refine(bool exact);

  double sample_rate_;
  LagBounds lags_;
  std::size_t lag_end_;  // d' is needed for lags below this
  DifferenceMethod method_;
  FastDifference fast_;
  std::size_t direct_fallbacks_ = 0;

  std::vector<double> x_;         // the frame in 64-bit floats
  std::vector<double> d_;         // difference function
  std::vector<char> exact_;       // d_[tau] equals the direct sum
  std::vector<double> sum_;       // running sum d[1] + ... + d[tau]
  std::vector<double> sum_bound_; // bound on sum_'s distance from the direct one
  std::vector<double> dn_;        // normalised difference d'
  std::vector<double> dn_bound_;  // bound on dn_'s distance from the direct one
};

}  // namespace lumirel
