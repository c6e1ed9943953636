#pragma once
// Small hand-made ELF64 programs for the updater's checks: an ELF header, a PT_INTERP
// and a PT_NOTE program header, the interpreter's name and the version note, in that
// order at fixed offsets, so that a test can damage one field by its offset.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace lumirel::testing_support {

struct ElfFixture {
  std::uint16_t machine = 0;  // 0: this computer's
  std::uint16_t type = 3;     // ET_DYN
  bool interpreter = true;
  std::optional<std::string> version = "1.0.0";  // none: a note of another owner only
  int version_notes = 1;                         // how often the version note is written
  std::size_t note_alignment = 4;                // 8 as for GNU property notes
  std::size_t size = 0;                          // grown to this many bytes with filler
};

std::string make_elf_program(const ElfFixture& fixture);

// Offsets into what make_elf_program writes.
inline constexpr std::size_t kElfNoteHeaderOffset = 64 + 56;  // the PT_NOTE program header
inline constexpr std::size_t kElfNotesOffset = 64 + 2 * 56 + 32;  // the first note (after the interpreter name)

// Sets `bytes` at `offset` to the little-endian `value` of `width` bytes.
void patch_number(std::string& bytes, std::size_t offset, std::uint64_t value, std::size_t width);

}  // namespace lumirel::testing_support
