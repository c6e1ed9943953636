#pragma once
// The source rates the playback chain serves. The converter sizes its buffers by the
// ratio to the device rate (192 kHz at most): a source of a few hertz would make it
// allocate gigabytes and run one block for minutes, and a rate far above any real
// recording is as sure a sign of a broken or hostile file. Every open of audio refuses
// rates outside these bounds; every real rate (8 kHz telephony to 768 kHz) lies within.

#include <cstdint>
#include <string>

#include "common/result.h"

namespace lumirel {

inline constexpr std::uint32_t kMinSourceRateHz = 1000;
inline constexpr std::uint32_t kMaxSourceRateHz = 768000;

inline bool is_supported_source_rate(std::uint32_t rate_hz) noexcept {
  return rate_hz >= kMinSourceRateHz && rate_hz <= kMaxSourceRateHz;
}

// Fails with "unsupported sample rate 1 Hz (1000 to 768000 Hz are played)".
inline Result<void> check_source_rate(std::uint32_t rate_hz) {
  if (is_supported_source_rate(rate_hz)) return ok();
  return fail("unsupported sample rate " + std::to_string(rate_hz) + " Hz (" + std::to_string(kMinSourceRateHz) +
              " to " + std::to_string(kMaxSourceRateHz) + " Hz are played)");
}

}  // namespace lumirel
