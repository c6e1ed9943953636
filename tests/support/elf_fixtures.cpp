/*
 * Assembles a minimal ELF64 image in a string: the header, two program headers, a padded
 * interpreter path, then version notes, one GNU ABI-tag note and optional filler. Byte order and
 * the default machine come from this_program_elf_kind, so the image matches the running program
 * unless the fixture overrides the machine. put grows the string before copying, so headers can be
 * written at offsets past its current end.
 */
#include "support/elf_fixtures.h"

#include <elf.h>

#include <cstring>

#include "platform/updater/elf_image.h"
#include "platform/updater/version_note.h"

namespace lumirel::testing_support {
namespace {

template <class T>
void put(std::string& bytes, std::size_t offset, const T& value) {
  if (bytes.size() < offset + sizeof value) bytes.resize(offset + sizeof value, '\0');
  std::memcpy(bytes.data() + offset, &value, sizeof value);
}

// Name and description each end with a NUL and padding to the next offset that is a
// multiple of `alignment` (the notes start at such an offset).
void put_note(std::string& bytes, std::size_t& at, std::string_view name, std::uint32_t type, std::string_view text,
              std::size_t alignment) {
  // The head words are name size, description size and type; both sizes count the terminating NUL
  // but not the padding.
  const std::uint32_t words[3] = {static_cast<std::uint32_t>(name.size() + 1),
                                  static_cast<std::uint32_t>(text.size() + 1), type};
  put(bytes, at, words);
  at += sizeof words;
  // Cuts the string back to just after the 12-byte head, so the name follows it directly.
  bytes.resize(at);
  // Padding is computed from the absolute offset. This matches padding within the note segment
  // because kElfNotesOffset, 208, is a multiple of both 4 and 8. With alignment 4, "GNU" plus its
  // NUL needs no padding; with 8 it is padded to 8 bytes.
  const auto pad = [&] { bytes.resize((bytes.size() + alignment - 1) / alignment * alignment, '\0'); };
  bytes.append(name).push_back('\0');
  pad();
  bytes.append(text).push_back('\0');
  pad();
  at = bytes.size();
}

}  // namespace

void patch_number(std::string& bytes, std::size_t offset, std::uint64_t value, std::size_t width) {
  // Bytes are written low byte first; bytes outside offset to offset+width are left alone.
  for (std::size_t i = 0; i < width; ++i) bytes[offset + i] = static_cast<char>((value >> (8 * i)) & 0xff);
}

std::string make_elf_program(const ElfFixture& fixture) {
  const ElfKind kind = this_program_elf_kind();
  std::string bytes;
  Elf64_Ehdr header{};
  std::memcpy(header.e_ident, ELFMAG, SELFMAG);
  header.e_ident[EI_CLASS] = ELFCLASS64;
  header.e_ident[EI_DATA] = kind.byte_order;
  header.e_ident[EI_VERSION] = EV_CURRENT;
  header.e_type = fixture.type;
  header.e_machine = fixture.machine != 0 ? fixture.machine : kind.machine;
  header.e_version = EV_CURRENT;
  header.e_phoff = sizeof(Elf64_Ehdr);
  header.e_ehsize = sizeof(Elf64_Ehdr);
  header.e_phentsize = sizeof(Elf64_Phdr);
  header.e_phnum = 2;
  put(bytes, 0, header);

  constexpr std::string_view interpreter = "/lib64/ld-linux-x86-64.so.2";  // 27 bytes, 32 with its NUL padded
  const std::size_t interpreter_at = sizeof(Elf64_Ehdr) + 2 * sizeof(Elf64_Phdr);
  bytes.resize(interpreter_at);
  bytes.append(interpreter).append(32 - interpreter.size(), '\0');

  std::size_t at = kElfNotesOffset;
  // With no version, or with version_notes at 0, only the GNU note is written; a count above 1
  // writes duplicate version notes.
  for (int i = 0; fixture.version && i < fixture.version_notes; ++i) {
    put_note(bytes, at, kVersionNoteName, kVersionNoteType, *fixture.version, fixture.note_alignment);
  }
  // Another owner's note, which is passed over.
  put_note(bytes, at, "GNU", NT_GNU_ABI_TAG, "abi", fixture.note_alignment);
  const std::size_t notes_size = at - kElfNotesOffset;

  Elf64_Phdr interp{};
  // Without an interpreter the program header slot stays in place but is marked PT_NULL, so every
  // later offset stays the same.
  interp.p_type = fixture.interpreter ? PT_INTERP : PT_NULL;
  interp.p_offset = interpreter_at;
  interp.p_filesz = interpreter.size() + 1;
  interp.p_align = 1;
  put(bytes, sizeof(Elf64_Ehdr), interp);
  Elf64_Phdr note{};
  note.p_type = PT_NOTE;
  note.p_offset = kElfNotesOffset;
  note.p_filesz = notes_size;
  note.p_align = fixture.note_alignment;
  put(bytes, kElfNoteHeaderOffset, note);

  // The filler is a repeating pattern rather than zeros; a size no larger than the built image
  // adds nothing.
  for (std::size_t i = 0; bytes.size() < fixture.size; ++i) bytes += static_cast<char>((i * 131) % 256);
  return bytes;
}

}  // namespace lumirel::testing_support
