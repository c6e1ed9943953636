#include "pitch/difference_function.h"

#include <cassert>
#include <cmath>
#include <numbers>

namespace lumirel {

double direct_difference_at(std::span<const double> frame, std::size_t tau) noexcept {
  assert(frame.size() >= kAnalysisFrameSamples && tau < kAnalysisLagCount);
  double sum = 0.0;
  const double* x = frame.data();
  for (std::size_t k = 0; k < kAnalysisLagCount; ++k) {
    const double diff = x[k] - x[k + tau];
    sum += diff * diff;
  }
  return sum;
}

void direct_difference(std::span<const double> frame, std::size_t lag_end,
                       std::span<double> d) noexcept {
  assert(lag_end <= kAnalysisLagCount && d.size() >= lag_end);
  for (std::size_t tau = 0; tau < lag_end; ++tau) d[tau] = direct_difference_at(frame, tau);
}

FastDifference::FastDifference()
    : fft_(kAnalysisFrameSamples),
      half_fft_(kAnalysisFrameSamples / 2),
      re_(kAnalysisFrameSamples),
      im_(kAnalysisFrameSamples),
      half_re_(kAnalysisFrameSamples / 2),
      half_im_(kAnalysisFrameSamples / 2),
      cos_(kAnalysisFrameSamples / 2),
      sin_(kAnalysisFrameSamples / 2),
      prefix_energy_(kAnalysisFrameSamples + 1) {
  for (std::size_t k = 0; k < kAnalysisFrameSamples / 2; ++k) {
    const double angle = 2.0 * std::numbers::pi * static_cast<double>(k) / kAnalysisFrameSamples;
    cos_[k] = std::cos(angle);
    sin_[k] = std::sin(angle);
  }
}

FastDifference::Energies FastDifference::compute(std::span<const double> frame,
                                                 std::span<double> d) noexcept {
  constexpr std::size_t n = kAnalysisFrameSamples;
  constexpr std::size_t half = kAnalysisLagCount;
  assert(frame.size() >= n && d.size() >= half);

  prefix_energy_[0] = 0.0;
  for (std::size_t i = 0; i < n; ++i) prefix_energy_[i + 1] = prefix_energy_[i] + frame[i] * frame[i];
  Energies energies{prefix_energy_[half], prefix_energy_[n]};

  // d[tau] = E(first half) + E(x[tau .. tau+2047]) - 2 r[tau], r the cross-correlation of
  // the first half with the frame. Both real sequences share one complex transform:
  // the first half (zero-padded) as the real part, the whole frame as the imaginary
  // part. With 2048 + 2047 < 4096 the circular correlation never wraps.
  for (std::size_t i = 0; i < n; ++i) {
    re_[i] = i < half ? frame[i] : 0.0;
    im_[i] = frame[i];
  }
  fft_.forward(re_, im_);

  // Split the spectra (A of the half, X of the frame) and form conj(A) * X. The
  // product is Hermitian, so bins k and n - k are written together.
  for (std::size_t k = 0; k <= n / 2; ++k) {
    const std::size_t m = (n - k) % n;
    const double zr = re_[k], zi = im_[k], wr = re_[m], wi = im_[m];
    const double ar = 0.5 * (zr + wr), ai = 0.5 * (zi - wi);
    const double xr = 0.5 * (zi + wi), xi = -0.5 * (zr - wr);
    const double pr = ar * xr + ai * xi;
    const double pi = ar * xi - ai * xr;
    re_[k] = pr;
    im_[k] = pi;
    re_[m] = pr;
    im_[m] = -pi;
  }
  // The correlation is real, so its inverse transform packs even and odd outputs into
  // one complex transform of half the length: y[m] = r[2m] + i r[2m+1] is the inverse
  // of Y[k] = (P[k] + P[k+M]) + i e^(2 pi i k / N) (P[k] - P[k+M]), M = N / 2.
  constexpr std::size_t m_size = n / 2;
  for (std::size_t k = 0; k < m_size; ++k) {
    const double sr = re_[k] + re_[k + m_size], si = im_[k] + im_[k + m_size];
    const double dr = re_[k] - re_[k + m_size], di = im_[k] - im_[k + m_size];
    const double c = cos_[k], s = sin_[k];
    half_re_[k] = sr - (c * di + s * dr);
    half_im_[k] = si + (c * dr - s * di);
  }
  half_fft_.inverse(half_re_, half_im_);

  const double scale = 1.0 / static_cast<double>(n);
  for (std::size_t tau = 0; tau < half; ++tau) {
    const double shifted_energy = prefix_energy_[tau + half] - prefix_energy_[tau];
    const double unscaled = tau % 2 == 0 ? half_re_[tau / 2] : half_im_[tau / 2];
    d[tau] = energies.first_half + shifted_energy - 2.0 * (unscaled * scale);
  }
  return energies;
}

}  // namespace lumirel
