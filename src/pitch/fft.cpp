/*
 * Computes an in-place radix-2 complex FFT over split real and imaginary arrays. The constructor
 * builds a bit-reversal permutation and per-pass twiddle tables, which are only read afterwards,
 * so forward and inverse are const. Both call transform, which differ only in the sign of the
 * exponent (-1 forward, +1 inverse). transform reorders the input, runs the first two passes
 * together, then runs the remaining passes through a butterfly routine picked once per process by
 * CPU support.
 */
#include "pitch/fft.h"

#include <cassert>
#include <cmath>
#include <cstring>
#include <numbers>
#include <utility>

namespace lumirel {

Fft::Fft(std::size_t size) : size_(size), bit_reversed_(size), cos_(size), sin_(size) {
  assert(size >= 4 && (size & (size - 1)) == 0);
  std::size_t bits = 0;
  while ((std::size_t{1} << bits) < size) ++bits;
  for (std::size_t i = 0; i < size; ++i) {
    std::size_t r = 0;
    // Mirrors the low `bits` bits of i: for size 8, i = 1 (001) maps to 4 (100) and i = 6 (110) to
    // 3 (011).
    for (std::size_t b = 0; b < bits; ++b) r |= ((i >> b) & 1) << (bits - 1 - b);
    bit_reversed_[i] = r;
  }
  // Pass h fills indices h .. 2h-1, so the tables use 1 + 2 + ... + size/2 = size - 1 entries and
  // index 0 stays unused.
  for (std::size_t half = 1; half < size; half *= 2) {
    for (std::size_t k = 0; k < half; ++k) {
      double angle = std::numbers::pi * static_cast<double>(k) / static_cast<double>(half);
      cos_[half + k] = std::cos(angle);
      sin_[half + k] = std::sin(angle);
    }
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

namespace {

// Four lanes of doubles; on processors without AVX2 the compiler splits each operation
// into two SSE2 halves.
typedef double Lanes __attribute__((vector_size(32)));

// One pass of radix-2 butterflies with half-length `half`, a multiple of four. Always
// inlined into the two entry points below, each compiled for its own instruction set.
[[gnu::always_inline]] inline void butterflies(double* re, double* im, const double* wr,
                                               const double* ws, std::size_t n, std::size_t half,
                                               double sign) {
  for (std::size_t start = 0; start < n; start += 2 * half) {
    double* ur = re + start;
    double* ui = im + start;
    double* vr = ur + half;
    double* vi = ui + half;
    // Steps four lanes at a time, so half must be a multiple of four; transform only calls with
    // half >= 4.
    for (std::size_t k = 0; k < half; k += 4) {
      Lanes cr, ci, br, bi, ar, ai;
      // The memcpy loads and stores place no alignment requirement on the arrays.
      std::memcpy(&cr, wr + k, sizeof cr);
      std::memcpy(&ci, ws + k, sizeof ci);
      std::memcpy(&br, vr + k, sizeof br);
      std::memcpy(&bi, vi + k, sizeof bi);
      std::memcpy(&ar, ur + k, sizeof ar);
      std::memcpy(&ai, ui + k, sizeof ai);
      // With sign -1 the twiddle becomes cos - i sin, the forward kernel's e^(-i angle).
      ci *= sign;
      const Lanes tr = br * cr - bi * ci;
      const Lanes ti = br * ci + bi * cr;
      const Lanes lower_r = ar - tr, lower_i = ai - ti, upper_r = ar + tr, upper_i = ai + ti;
      std::memcpy(vr + k, &lower_r, sizeof lower_r);
      std::memcpy(vi + k, &lower_i, sizeof lower_i);
      std::memcpy(ur + k, &upper_r, sizeof upper_r);
      std::memcpy(ui + k, &upper_i, sizeof upper_i);
    }
  }
}

// The target attribute lets this copy of the inlined loop use 256-bit instructions; it is only
// chosen when the CPU reports AVX2.
[[gnu::target("avx2")]] void butterflies_avx2(double* re, double* im, const double* wr,
                                              const double* ws, std::size_t n, std::size_t half,
                                              double sign) {
  butterflies(re, im, wr, ws, n, half, sign);
}

void butterflies_baseline(double* re, double* im, const double* wr, const double* ws,
                          std::size_t n, std::size_t half, double sign) {
  butterflies(re, im, wr, ws, n, half, sign);
}

using ButterfliesFn = void (*)(double*, double*, const double*, const double*, std::size_t,
                               std::size_t, double);

// Chosen at the first transform rather than by an ifunc resolver: resolvers run while
// the program is still being relocated, before a sanitizer's runtime is up.
ButterfliesFn pick_butterflies() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") ? butterflies_avx2 : butterflies_baseline;
}

}  // namespace

void Fft::transform(double* re, double* im, double sign) const noexcept {
  const std::size_t n = size_;
  for (std::size_t i = 0; i < n; ++i) {
    std::size_t j = bit_reversed_[i];
    // Swapping only when i < j exchanges each pair once; swapping again at j would undo it.
    if (i < j) {
      std::swap(re[i], re[j]);
      std::swap(im[i], im[j]);
    }
  }
  // The first two passes together: their twiddles are 1 and +-i.
  for (std::size_t i = 0; i < n; i += 4) {
    const double a0r = re[i] + re[i + 1], a0i = im[i] + im[i + 1];
    const double a1r = re[i] - re[i + 1], a1i = im[i] - im[i + 1];
    const double a2r = re[i + 2] + re[i + 3], a2i = im[i + 2] + im[i + 3];
    const double a3r = re[i + 2] - re[i + 3], a3i = im[i + 2] - im[i + 3];
    const double tr = -sign * a3i, ti = sign * a3r;
    re[i] = a0r + a2r; im[i] = a0i + a2i;
    re[i + 2] = a0r - a2r; im[i + 2] = a0i - a2i;
    re[i + 1] = a1r + tr; im[i + 1] = a1i + ti;
    re[i + 3] = a1r - tr; im[i + 3] = a1i - ti;
  }
  // A function-local static, so it is set on the first transform and then shared by every Fft; C++
  // makes this one-time initialisation thread-safe.
  static const ButterfliesFn pass = pick_butterflies();
  // For n = 4096 this runs half = 4 .. 2048. Those are ten passes, which with the two combined
  // ones make log2(4096) = 12. For n = 4 the loop does not run.
  for (std::size_t half = 4; half < n; half *= 2) {
    pass(re, im, cos_.data() + half, sin_.data() + half, n, half, sign);
  }
}

}  // namespace lumirel
