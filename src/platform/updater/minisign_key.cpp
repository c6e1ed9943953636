/*
 * Turns the update key, given as Base64 of a minisign public-key file, into its 8-byte key id and
 * 32-byte Ed25519 key. The setting reader removes the outer Base64 and hands the text to the file
 * reader. The file reader splits it into lines, checks the comment prefix and unpacks the inner
 * Base64 as 2 algorithm bytes, 8 id bytes and 32 key bytes.
 */
#include "platform/updater/minisign_key.h"

#include <algorithm>

#include "platform/updater/base64.h"

namespace lumirel {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";

}  // namespace

std::vector<std::string_view> split_minisign_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    // One CR is dropped so CR LF files split like LF ones: "a\r\nb\n" gives "a" and "b".
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (lf == std::string_view::npos) break;
    text.remove_prefix(lf + 1);
  }
  return lines;
}

Result<MinisignPublicKey> parse_minisign_public_key_file(std::string_view file_text) {
  const auto lines = split_minisign_lines(file_text);
  if (lines.size() != 2) return fail("a minisign public key has two lines");
  if (!lines[0].starts_with(kUntrustedPrefix)) return fail("the first line is not an untrusted comment");
  auto bytes = decode_base64(lines[1]);
  if (!bytes) return fail("the key line is not Base64");
  if (bytes->size() != 2 + 8 + 32) return fail("the key line does not hold 42 bytes");
  if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd') return fail("the key is not an Ed25519 key");
  MinisignPublicKey key;
  std::copy_n(bytes->begin() + 2, key.key_id.size(), key.key_id.begin());
  std::copy_n(bytes->begin() + 10, key.key.size(), key.key.begin());
  return key;
}

Result<MinisignPublicKey> parse_minisign_public_key_setting(std::string_view setting) {
  auto file = decode_base64(setting);
  if (!file) return fail("the setting is not Base64");
  // A setting holding only the key line's Base64 decodes straight to the 42 key bytes starting
  // with "Ed", not to a file's text, so it gets its own message.
  if (file->size() == 42 && (*file)[0] == 'E' && (*file)[1] == 'd') {
    return fail("the setting is the bare key line, not Base64 of the whole public-key file");
  }
  const std::string text(file->begin(), file->end());
  return parse_minisign_public_key_file(text);
}

std::string format_minisign_key_id(const MinisignKeyId& id) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The id is walked from its last byte to its first so it reads as a little-endian number; each
  // byte gives two digits, high nibble first.
  for (auto it = id.rbegin(); it != id.rend(); ++it) {
    out += kHex[*it >> 4];
    out += kHex[*it & 0xF];
  }
  return out;
}

}  // namespace lumirel
