#pragma once
// File names on Linux are bytes; what reaches the page must be text. Invalid UTF-8
// becomes U+FFFD, one per maximal invalid subsequence, as a lossy decoder does.

#include <cstddef>
#include <string>
#include <string_view>

namespace lumirel {

bool is_valid_utf8(std::string_view bytes) noexcept;

// Length of the longest prefix of `bytes` that is valid UTF-8.
std::size_t valid_utf8_prefix(std::string_view bytes) noexcept;

// `bytes` with every invalid sequence replaced by U+FFFD; valid input comes back
// unchanged.
std::string utf8_lossy(std::string_view bytes);

// ASCII letters lowered, every other byte kept (extensions are compared with ASCII
// names only).
std::string ascii_lowercase(std::string_view text);

}  // namespace lumirel
