#pragma once
// Standard Base64 (RFC 4648, with padding), the encoding of minisign's key and signature
// lines and of the update key setting.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace lumirel {

// Decodes the whole text; `skip_whitespace` lets line breaks and blanks stand between
// characters (a text wrapped by a mail program or an editor). Fails on anything else that
// is not Base64, on missing padding and on trailing garbage.
Result<std::vector<std::uint8_t>> decode_base64(std::string_view text, bool skip_whitespace = false);

std::string encode_base64(std::span<const std::uint8_t> bytes);
std::string encode_base64(std::string_view bytes);

}  // namespace lumirel
