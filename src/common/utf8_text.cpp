/*
 * Classifies UTF-8 one sequence at a time through sequence_at, which every public function walks
 * left to right. valid_utf8_prefix stops at the first negative answer, and is_valid_utf8 compares
 * that prefix with the full length. utf8_lossy copies valid sequences and writes one replacement
 * for each maximal invalid prefix. ascii_lowercase works on single bytes only.
 */
#include "common/utf8_text.h"

#include <cstddef>
#include <cstdint>

namespace lumirel {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid sequence starting at bytes[i], or the length of the maximal
// invalid prefix (at least 1) as a negative number.
int sequence_at(std::string_view bytes, std::size_t i) noexcept {
  auto at = [&](std::size_t k) { return static_cast<std::uint8_t>(bytes[k]); };
  std::uint8_t b0 = at(i);
  if (b0 < 0x80) return 1;
  int need;
  std::uint8_t lo = 0x80, hi = 0xBF;  // range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    // Continuation bytes 0x80 to 0xBF, the overlong leads 0xC0 and 0xC1, and 0xF5 upward are
    // invalid on their own.
    return -1;
  }
  for (int k = 1; k <= need; ++k) {
    // A sequence cut off by the end of input counts its lead and the continuation bytes seen so
    // far as one invalid prefix: F0 90 80 at the end gives -3.
    if (i + k >= bytes.size()) return -k;
    std::uint8_t b = at(i + k);
    // Only k == 1 uses the lead-specific bounds. E0 80 fails at k = 1 and returns -1, so the
    // replacement covers E0 alone and 80 is judged next, giving a second replacement.
    std::uint8_t low = k == 1 ? lo : 0x80, high = k == 1 ? hi : 0xBF;
    if (b < low || b > high) return -k;
  }
  return need + 1;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) noexcept { return valid_utf8_prefix(bytes) == bytes.size(); }

std::size_t valid_utf8_prefix(std::string_view bytes) noexcept {
  std::size_t i = 0;
  while (i < bytes.size()) {
    int n = sequence_at(bytes, i);
    if (n < 0) break;
    i += static_cast<std::size_t>(n);
  }
  return i;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    int n = sequence_at(bytes, i);
    if (n > 0) {
      out.append(bytes.substr(i, static_cast<std::size_t>(n)));
      i += static_cast<std::size_t>(n);
    } else {
      out.append(kReplacement);
      i += static_cast<std::size_t>(-n);
    }
  }
  return out;
}

std::string ascii_lowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace lumirel
