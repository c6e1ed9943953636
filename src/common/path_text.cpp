#include "common/path_text.h"

#include "common/utf8_text.h"

namespace lumirel {

namespace {

constexpr char kEscape = '\0';
constexpr std::string_view kHexDigits = "0123456789ABCDEF";

int hex_value(char c) noexcept {
  std::size_t at = kHexDigits.find(c);
  return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

}  // namespace

std::string path_to_text(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    std::size_t valid = valid_utf8_prefix(bytes);
    out.append(bytes.substr(0, valid));
    bytes.remove_prefix(valid);
    if (bytes.empty()) break;
    // One byte at a time: the bytes of an invalid sequence never begin a valid one, so
    // the rest of the sequence is escaped by the next rounds.
    auto byte = static_cast<unsigned char>(bytes.front());
    out += kEscape;
    out += kHexDigits[byte >> 4];
    out += kHexDigits[byte & 0x0F];
    bytes.remove_prefix(1);
  }
  return out;
}

std::string path_from_text(std::string_view text) {
  if (text.find(kEscape) == std::string_view::npos) return std::string(text);
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != kEscape) {
      bytes += text[i];
      continue;
    }
    int high = i + 2 < text.size() ? hex_value(text[i + 1]) : -1;
    int low = high < 0 ? -1 : hex_value(text[i + 2]);
    if (low < 0) return std::string(text);
    bytes += static_cast<char>(high << 4 | low);
    i += 2;
  }
  // Only the form `path_to_text` writes maps back: an escaped byte that belongs to valid
  // UTF-8 would give a second name for the same file.
  if (path_to_text(bytes) != text) return std::string(text);
  return bytes;
}

}  // namespace lumirel
