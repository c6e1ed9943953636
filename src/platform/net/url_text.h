#pragma once
// Addresses and URLs reach the network libraries as C strings, which end at the first
// NUL: "https://radio.example\0@evil.example/x" would be checked as one string and
// fetched as another. Control characters have no place in either, so a text holding
// one is refused before anything looks at its parts.

#include <algorithm>
#include <string_view>

namespace lumirel {

// NUL, the other C0 controls (line breaks and tabs included) and DEL.
inline bool has_control_character(std::string_view text) noexcept {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F;
  });
}

}  // namespace lumirel
