#pragma once
// The default window icon: 32 × 32 pixels, RGBA, rows top to bottom. Made by the build
// from the same drawing as the installed icons.

#include <cstdint>

namespace lumirel {

inline constexpr int kWindowIconSize = 32;
extern const std::uint8_t kWindowIconRgba[kWindowIconSize * kWindowIconSize * 4];

}  // namespace lumirel
