#include "pitch/frame_pitch.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>
#include <numbers>

namespace lumirel {
namespace {

constexpr double kThreshold = 0.25;
constexpr double kMinCurvature = 1e-10;
constexpr double kMinHz = 50.0;
constexpr double kMaxHz = 4000.0;
constexpr double kMaxDeviationCents = 45.0;
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// The fast path's refined lag may stray from the direct one by at most this fraction.
// A relative lag error q moves a frame's deviation by 1731 q cents and the concert
// pitch by 440 q Hz, so 1e-9 keeps the result within 5e-7 Hz of the direct method.
constexpr double kMaxRelativeLagError = 1e-9;

// Rounding of one evaluation of a short expression, relative to its operands; covers
// that the direct and the fast path evaluate the same formula on slightly different
// inputs.
constexpr double kRounding = 4.0 * std::numeric_limits<double>::epsilon();

// Three-way answer of a comparison taken on bounded values.
enum class Answer { yes, no, undecided };

Answer is_less(double value, double bound, double limit) {
  if (value + bound < limit) return Answer::yes;
  if (value - bound >= limit) return Answer::no;
  return Answer::undecided;
}

}  // namespace

std::uint64_t truncate_to_unsigned(double value) noexcept {
  if (!(value > 0.0)) return 0;
  if (value >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}

LagBounds analysis_lag_bounds(double sample_rate) noexcept {
  LagBounds bounds;
  bounds.min = truncate_to_unsigned(sample_rate / 4000.0);
  bounds.max = std::min<std::uint64_t>(truncate_to_unsigned(sample_rate / 50.0),
                                       kAnalysisLagCount - 1);
  return bounds;
}

FramePitchEstimator::FramePitchEstimator(double sample_rate, DifferenceMethod method)
    : sample_rate_(sample_rate),
      lags_(analysis_lag_bounds(sample_rate)),
      // The search reads d' up to the largest lag, the refinement one further.
      lag_end_(static_cast<std::size_t>(std::min<std::uint64_t>(lags_.max + 2, kAnalysisLagCount))),
      method_(method),
      x_(kAnalysisFrameSamples),
      d_(kAnalysisLagCount),
      exact_(kAnalysisLagCount),
      sum_(kAnalysisLagCount),
      sum_bound_(kAnalysisLagCount),
      dn_(kAnalysisLagCount),
      dn_bound_(kAnalysisLagCount) {}

std::optional<double> FramePitchEstimator::deviation_cents(std::span<const float> frame) {
  assert(frame.size() >= kAnalysisFrameSamples);
  if (lags_.min > lags_.max) return std::nullopt;
  for (std::size_t i = 0; i < kAnalysisFrameSamples; ++i) x_[i] = frame[i];

  FrameResult result;
  if (method_ == DifferenceMethod::direct) {
    result = estimate_direct();
  } else {
    result = estimate_fast();
    if (result.outcome == Outcome::undecided) {
      ++direct_fallbacks_;
      result = estimate_direct();
    }
  }
  assert(result.outcome != Outcome::undecided);
  if (result.outcome == Outcome::value) return result.deviation_cents;
  return std::nullopt;
}

FramePitchEstimator::FrameResult FramePitchEstimator::estimate_direct() {
  direct_difference(x_, lag_end_, d_);
  std::fill(exact_.begin(), exact_.begin() + lag_end_, 1);
  normalise(0.0);
  return search_and_refine(true);
}

FramePitchEstimator::FrameResult FramePitchEstimator::estimate_fast() {
  const FastDifference::Energies energies = fast_.compute(x_, d_);
  // Digital silence: every d is 0, every d' is 1, no lag passes the threshold.
  if (energies.frame == 0.0) return {Outcome::no_value, 0.0};
  // A NaN or an overflowing sample spreads through the whole transform, while the
  // direct sums keep the lags that never reach it.
  if (!std::isfinite(energies.frame)) return {Outcome::undecided, 0.0};

  const double tolerance = kFastDifferenceTolerance * (energies.first_half + energies.frame);
  // A value within the tolerance of zero may be zero, or of either sign after rounding;
  // the normalisation treats zero sums specially, so such lags take the direct sum.
  // They occur only at lags where the frame repeats almost exactly.
  for (std::size_t tau = 1; tau < lag_end_; ++tau) {
    exact_[tau] = d_[tau] <= tolerance;
    if (exact_[tau]) d_[tau] = direct_difference_at(x_, tau);
  }
  normalise(tolerance);
  return search_and_refine(false);
}

void FramePitchEstimator::normalise(double tolerance) {
  dn_[0] = 1.0;
  dn_bound_[0] = 0.0;
  double sum = 0.0;
  double inexact = 0.0;
  for (std::size_t tau = 1; tau < lag_end_; ++tau) {
    sum += d_[tau];
    if (!exact_[tau]) inexact += tolerance;
    sum_[tau] = sum;
    // Once an inexact term is in, the two sums may also differ in their rounding.
    sum_bound_[tau] = inexact > 0.0 ? inexact + 1e-12 * sum : 0.0;
    normalise_one(tau, exact_[tau] ? 0.0 : tolerance);
  }
}

void FramePitchEstimator::normalise_one(std::size_t tau, double tolerance) {
  const double sum = sum_[tau];
  const double sum_bound = sum_bound_[tau];
  const double d = d_[tau];
  const double lag = static_cast<double>(tau);
  if (!(sum > 0.0)) {
    dn_[tau] = 1.0;
    dn_bound_[tau] = sum_bound > 0.0 ? kInfinity : 0.0;
    return;
  }
  const double value = d * lag / sum;
  dn_[tau] = value;
  if (tolerance == 0.0 && sum_bound == 0.0) {
    dn_bound_[tau] = 0.0;
  } else if (sum_bound >= sum) {
    dn_bound_[tau] = kInfinity;
  } else {
    const double high = (d + tolerance) * lag / (sum - sum_bound);
    const double low = std::max(0.0, d - tolerance) * lag / (sum + sum_bound);
    dn_bound_[tau] = std::max(high - value, value - low) + 1e-12 * value;
  }
}

FramePitchEstimator::FrameResult FramePitchEstimator::search_and_refine(bool exact) {
  const FrameResult undecided{Outcome::undecided, 0.0};
  const FrameResult no_value{Outcome::no_value, 0.0};
  auto bound = [&](std::size_t tau) { return exact ? 0.0 : dn_bound_[tau]; };

  // First lag below the threshold.
  std::size_t tau = 0;
  bool found = false;
  for (std::uint64_t t = lags_.min; t <= lags_.max; ++t) {
    Answer below = is_less(dn_[t], bound(t), kThreshold);
    if (below == Answer::undecided) return undecided;
    if (below == Answer::yes) {
      tau = static_cast<std::size_t>(t);
      found = true;
      break;
    }
  }
  if (!found) return no_value;

  // On to the local minimum, or the largest lag.
  while (tau < lags_.max) {
    Answer descends = is_less(dn_[tau + 1] - dn_[tau], bound(tau + 1) + bound(tau), 0.0);
    if (descends == Answer::undecided) return undecided;
    if (descends == Answer::no) break;
    ++tau;
  }
  if (tau == 0) return no_value;

  double lag = static_cast<double>(tau);
  double lag_error = 0.0;
  if (tau <= kAnalysisLagCount - 2) {
    if (!exact) {
      // The refinement is sensitive to its three points: take their differences by the
      // direct sum, leaving only the running sums' bound.
      for (std::size_t j = tau - 1; j <= tau + 1; ++j) {
        if (!exact_[j]) {
          d_[j] = direct_difference_at(x_, j);
          exact_[j] = 1;
          normalise_one(j, 0.0);
        }
      }
    }
    const double a = dn_[tau - 1], b = dn_[tau], c = dn_[tau + 1];
    const double ua = bound(tau - 1), ub = bound(tau), uc = bound(tau + 1);
    const double curvature = 2.0 * (a - 2.0 * b + c);
    const double curvature_bound =
        exact ? 0.0 : 2.0 * (ua + 2.0 * ub + uc) + kRounding * (std::abs(a) + 2.0 * std::abs(b) + std::abs(c));
    // |D| > 1e-10 refines.
    Answer refines;
    if (std::abs(curvature) - curvature_bound > kMinCurvature) {
      refines = Answer::yes;
    } else if (std::abs(curvature) + curvature_bound <= kMinCurvature) {
      refines = Answer::no;
    } else {
      refines = Answer::undecided;
    }
    if (refines == Answer::undecided) return undecided;
    if (refines == Answer::yes) {
      const double numerator = a - c;
      lag = static_cast<double>(tau) + numerator / curvature;
      if (!exact) {
        const double abs_d = std::abs(curvature);
        const double numerator_bound = ua + uc + kRounding * (std::abs(a) + std::abs(c));
        lag_error = (numerator_bound * abs_d + std::abs(numerator) * curvature_bound) /
                        (abs_d * (abs_d - curvature_bound)) +
                    kRounding * std::abs(lag);
      }
    }
  }

  const double relative_error = exact ? 0.0 : lag_error / std::abs(lag);
  if (!exact && !(relative_error <= kMaxRelativeLagError)) return undecided;

  const double hz = sample_rate_ / lag;
  if (!exact) {
    const double margin = (2.0 * relative_error + kRounding) * std::abs(hz);
    if (std::abs(hz - kMinHz) <= margin || std::abs(hz - kMaxHz) <= margin) return undecided;
  }
  if (!(kMinHz < hz && hz < kMaxHz)) return no_value;

  const double semitones = 12.0 * std::log2(hz / 440.0);
  const double deviation = (semitones - std::round(semitones)) * 100.0;
  if (!exact) {
    const double margin = 2.0 * (1200.0 / std::numbers::ln2) * relative_error + 1e-10;
    if (std::abs(std::abs(deviation) - kMaxDeviationCents) <= margin) return undecided;
  }
  if (!(std::abs(deviation) < kMaxDeviationCents)) return no_value;
  return {Outcome::value, deviation};
}

}  // namespace lumirel
