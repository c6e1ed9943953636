#pragma once
// The program's version as an ELF note in its own executable, so that the version of a
// file can be read without running it. The note is part of the signed bytes of a
// release: the updater reads it from the verified file and installs it only as the
// version that was offered. Notes sit in an allocated PT_NOTE segment, which `strip`
// keeps.
//
// Layout (the ELF note format): name size, description size and type as 32-bit words in
// the machine's byte order, then the name "orvanta-lumirel" with its NUL, then the
// version text with its NUL, each padded with NULs to a multiple of 4 bytes. Each
// executable writes it into the section ".note.orvanta-lumirel.version"
// (src/main/product_version.cpp).

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace lumirel {

inline constexpr std::string_view kVersionNoteName = "orvanta-lumirel";
inline constexpr std::uint32_t kVersionNoteType = 1;

constexpr std::size_t padded_to_4(std::size_t bytes) { return (bytes + 3) / 4 * 4; }

template <std::size_t VersionBytes>
struct VersionNote {
  std::uint32_t name_size;
  std::uint32_t description_size;
  std::uint32_t type;
  std::array<char, padded_to_4(kVersionNoteName.size() + 1)> name;
  std::array<char, padded_to_4(VersionBytes + 1)> description;
};

// The note of `version`, whose length is VersionBytes.
template <std::size_t VersionBytes>
constexpr VersionNote<VersionBytes> make_version_note(std::string_view version) {
  VersionNote<VersionBytes> note{static_cast<std::uint32_t>(kVersionNoteName.size() + 1),
                                 static_cast<std::uint32_t>(VersionBytes + 1), kVersionNoteType, {}, {}};
  for (std::size_t i = 0; i < kVersionNoteName.size(); ++i) note.name[i] = kVersionNoteName[i];
  for (std::size_t i = 0; i < VersionBytes && i < version.size(); ++i) note.description[i] = version[i];
  return note;
}

}  // namespace lumirel
