#pragma once
// The updater's signature public key in minisign's file format: an untrusted-comment line,
// then a line holding Base64 of the algorithm "Ed", the 8-byte key id and the 32-byte
// Ed25519 public key, each line ended by a line feed. The update key setting is that whole
// file once more in standard Base64. The build checks the setting with this same reader
// (tools/build/check_update_pubkey.cpp), so a key that would fail here never ships.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace lumirel {

using MinisignKeyId = std::array<std::uint8_t, 8>;

struct MinisignPublicKey {
  MinisignKeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

// The text of a public-key file (a trailing line feed, and CR LF line ends, allowed).
Result<MinisignPublicKey> parse_minisign_public_key_file(std::string_view file_text);

// The setting form: standard Base64 of the public-key file, nothing around it.
Result<MinisignPublicKey> parse_minisign_public_key_setting(std::string_view setting);

// The lines of a minisign file: split at line feeds, one CR before each dropped; a final
// line feed ends the last line and makes no empty line of its own.
std::vector<std::string_view> split_minisign_lines(std::string_view text);

// The key id as minisign prints it: 16 upper-case hex digits of the id read as a
// little-endian number.
std::string format_minisign_key_id(const MinisignKeyId& id);

}  // namespace lumirel
