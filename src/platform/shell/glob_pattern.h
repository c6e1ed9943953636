#pragma once
// The shell's glob patterns: "*" stands for any text (also an empty one and one with
// "/"), every other character stands for itself. Window labels and the opener's URL
// records use them.

#include <string_view>

namespace lumirel::shell {

bool glob_match(std::string_view pattern, std::string_view text) noexcept;

}  // namespace lumirel::shell
