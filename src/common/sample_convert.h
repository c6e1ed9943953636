#pragma once
// Float to signed 32-bit samples: NaN gives 0, clamp to [-1, 1], scale, truncate toward
// zero, saturate. The scale is a parameter: most stages use 2^31 (so +1.0 saturates to
// 2,147,483,647), the rate converter uses 2,147,483,647.

#include <cmath>
#include <cstdint>
#include <limits>

namespace lumirel {

inline constexpr double kScale2Pow31 = 2147483648.0;
inline constexpr double kScaleI32Max = 2147483647.0;

inline std::int32_t float_to_i32(double x, double scale) noexcept {
  if (std::isnan(x)) return 0;
  if (x > 1.0) x = 1.0;
  if (x < -1.0) x = -1.0;
  double scaled = std::trunc(x * scale);
  if (scaled >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (scaled <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(scaled);
}

// Adds with saturation at the 32-bit limits.
inline std::int32_t saturating_add(std::int32_t a, std::int32_t b) noexcept {
  std::int64_t sum = static_cast<std::int64_t>(a) + b;
  if (sum > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  if (sum < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(sum);
}

}  // namespace lumirel
