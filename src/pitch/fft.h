#pragma once
// A small radix-2 complex FFT over split real and imaginary arrays, for the analyzer's
// correlations. Twiddles are computed once per size, each from its own angle, so the
// rounding error stays near one ulp per factor instead of growing along a recurrence.

#include <cstddef>
#include <span>
#include <vector>

namespace lumirel {

class Fft {
 public:
  // size must be a power of two, at least 4.
  explicit Fft(std::size_t size);

  std::size_t size() const noexcept { return size_; }

  // In place: X[k] = sum x[n] e^(-2 pi i n k / N). Spans must hold size() values.
  void forward(std::span<double> re, std::span<double> im) const noexcept;
  // In place, unscaled: x[n] = sum X[k] e^(+2 pi i n k / N) (N times the true inverse).
  void inverse(std::span<double> re, std::span<double> im) const noexcept;

 private:
  void transform(double* re, double* im, double sign) const noexcept;

  std::size_t size_;
  std::vector<std::size_t> bit_reversed_;
  // Twiddles per pass, contiguous so the butterflies run four lanes wide: the pass
  // with half-length h reads cos and sin of (pi k / h), k < h, from offset h.
  std::vector<double> cos_;
  std::vector<double> sin_;
};

}  // namespace lumirel
