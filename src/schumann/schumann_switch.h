#pragma once
// The process-wide Schumann switch and the latest pulse frequency. Relaxed atomics
// without a lock: the switch is flipped on the UI thread only, and each decode thread
// reads it once per block; the frequency is one whole 64-bit store (last writer wins).

#include <atomic>
#include <cstdint>

namespace lumirel {

// Off at start; changed only by flip_schumann_enabled.
extern std::atomic<bool> SCHUMANN_ENABLED;
// Bit pattern of the frequency of the first frame of the latest block mixed while the
// switch was on; 0.0 until then, never reset.
extern std::atomic<std::uint64_t> SCHUMANN_CURRENT_HZ;

bool is_schumann_enabled() noexcept;
// A load and a store, not a read-modify-write: only the UI thread flips. Returns the
// new value.
bool flip_schumann_enabled() noexcept;
double read_schumann_hz() noexcept;
// For the pulse mixer.
void store_schumann_hz(double hz) noexcept;

}  // namespace lumirel
