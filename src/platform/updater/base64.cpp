/*
 * Wraps libsodium's Base64 routines in the original, padded variant, returning owned buffers.
 */
#include "platform/updater/base64.h"

#include <sodium.h>

namespace lumirel {

Result<std::vector<std::uint8_t>> decode_base64(std::string_view text, bool skip_whitespace) {
  // Every 4 characters decode to at most 3 bytes, and the extra 3 cover a final partial group: 10
  // characters allocate 9 bytes.
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  const int rc = sodium_base642bin(out.data(), out.size(), text.data(), text.size(),
                                   skip_whitespace ? " \t\r\n" : nullptr, &length, &end,
                                   sodium_base64_VARIANT_ORIGINAL);
  // The decode fails unless end reaches the end of the text, so trailing characters where sodium
  // stopped are caught.
  if (rc != 0 || end != text.data() + text.size()) return fail("not Base64");
  out.resize(length);
  return out;
}

std::string encode_base64(std::span<const std::uint8_t> bytes) {
  const std::size_t size = sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  std::string out(size, '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(size - 1);  // the terminating NUL
  return out;
}

std::string encode_base64(std::string_view bytes) {
  return encode_base64(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace lumirel
