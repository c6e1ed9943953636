/*
 * Holds the two process-wide values. The frequency is kept as its bit pattern in a 64-bit atomic
 * and turned back with bit_cast on read, so a reader gets one whole stored value.
 */
#include "schumann/schumann_switch.h"

#include <bit>

namespace lumirel {

std::atomic<bool> SCHUMANN_ENABLED{false};
std::atomic<std::uint64_t> SCHUMANN_CURRENT_HZ{std::bit_cast<std::uint64_t>(0.0)};

bool is_schumann_enabled() noexcept { return SCHUMANN_ENABLED.load(std::memory_order_relaxed); }

bool flip_schumann_enabled() noexcept {
  bool next = !SCHUMANN_ENABLED.load(std::memory_order_relaxed);
  SCHUMANN_ENABLED.store(next, std::memory_order_relaxed);
  return next;
}

double read_schumann_hz() noexcept {
  return std::bit_cast<double>(SCHUMANN_CURRENT_HZ.load(std::memory_order_relaxed));
}

void store_schumann_hz(double hz) noexcept {
  SCHUMANN_CURRENT_HZ.store(std::bit_cast<std::uint64_t>(hz), std::memory_order_relaxed);
}

}  // namespace lumirel
