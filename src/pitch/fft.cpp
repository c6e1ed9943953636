#include "pitch/fft.h"

#include <cassert>
#include <cmath>
#include <numbers>
#include <utility>

namespace lumirel {

Fft::Fft(std::size_t size) : size_(size), bit_reversed_(size), cos_(size / 2), sin_(size / 2) {
  assert(size >= 2 && (size & (size - 1)) == 0);
  std::size_t bits = 0;
  while ((std::size_t{1} << bits) < size) ++bits;
  for (std::size_t i = 0; i < size; ++i) {
    std::size_t r = 0;
    for (std::size_t b = 0; b < bits; ++b) r |= ((i >> b) & 1) << (bits - 1 - b);
    bit_reversed_[i] = r;
  }
  for (std::size_t k = 0; k < size / 2; ++k) {
    double angle = 2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(size);
    cos_[k] = std::cos(angle);
    sin_[k] = std::sin(angle);
  }
}

void Fft::forward(std::span<double> re, std::span<double> im) const noexcept {
  assert(re.size() >= size_ && im.size() >= size_);
  transform(re.data(), im.data(), -1.0);
}

void Fft::inverse(std::span<double> re, std::span<double> im) const noexcept {
  assert(re.size() >= size_ && im.size() >= size_);
  transform(re.data(), im.data(), 1.0);
}

void Fft::transform(double* re, double* im, double sign) const noexcept {
  const std::size_t n = size_;
  for (std::size_t i = 0; i < n; ++i) {
    std::size_t j = bit_reversed_[i];
    if (i < j) {
      std::swap(re[i], re[j]);
      std::swap(im[i], im[j]);
    }
  }
  // The first pass needs no twiddles.
  for (std::size_t i = 0; i < n; i += 2) {
    double ar = re[i], ai = im[i], br = re[i + 1], bi = im[i + 1];
    re[i] = ar + br;
    im[i] = ai + bi;
    re[i + 1] = ar - br;
    im[i + 1] = ai - bi;
  }
  for (std::size_t half = 2; half < n; half *= 2) {
    const std::size_t stride = n / (2 * half);
    for (std::size_t start = 0; start < n; start += 2 * half) {
      double* ur = re + start;
      double* ui = im + start;
      double* vr = ur + half;
      double* vi = ui + half;
      for (std::size_t k = 0; k < half; ++k) {
        const double wr = cos_[k * stride];
        const double wi = sign * sin_[k * stride];
        const double tr = vr[k] * wr - vi[k] * wi;
        const double ti = vr[k] * wi + vi[k] * wr;
        vr[k] = ur[k] - tr;
        vi[k] = ui[k] - ti;
        ur[k] += tr;
        ui[k] += ti;
      }
    }
  }
}

}  // namespace lumirel
