// The ELF reader on small hand-made files: what it accepts, and that every damaged or
// foreign file is refused with its reason instead of being read out of bounds.
#include "platform/updater/elf_image.h"

#include <elf.h>
#include <fcntl.h>

#include <gtest/gtest.h>

#include <cstring>

#include "platform/files/regular_file.h"
#include "support/elf_fixtures.h"
#include "support/minisign_cli.h"
#include "support/temp_dir.h"

namespace lumirel {
namespace {

using testing_support::ElfFixture;
using testing_support::kElfNoteHeaderOffset;
using testing_support::kElfNotesOffset;
using testing_support::make_elf_program;
using testing_support::patch_number;

// Another processor than this one.
std::uint16_t foreign_machine() { return this_program_elf_kind().machine == EM_AARCH64 ? EM_X86_64 : EM_AARCH64; }

// Takes the bytes by value, so the good program that many cases share stays unpatched.
std::string with(std::string bytes, std::size_t offset, std::uint64_t value, std::size_t width) {
  patch_number(bytes, offset, value, width);
  return bytes;
}

// Goes through a real file and open_regular_file, as the updater does, and prefixes "open: " to an
// open failure so it cannot be mistaken for a reader error.
Result<std::string> version_of(const std::string& bytes) {
  testing_support::TempDir dir;
  const auto path = dir.file("program");
  testing_support::write_file(path, bytes);
  auto fd = open_regular_file(path);
  if (!fd) return fail("open: " + fd.error());
  // Every case is judged against this program's own class, byte order and machine.
  return read_executable_version(fd->get(), this_program_elf_kind());
}

TEST(ElfImageTest, ReadsTheVersionOfAProgramForThisComputer) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string version;
  };
  // Each fixture changes only a few fields from the defaults, which give a position-independent
  // program with an interpreter and version "1.0.0".
  ElfFixture fixed;
  fixed.type = ET_EXEC;
  fixed.interpreter = false;
  ElfFixture large;
  large.version = "1.0.1-rc.1+build.7";
  // 300000 bytes of size puts filler in the file, so the notes are not read from its start alone.
  large.size = 300000;
  ElfFixture eight;
  eight.note_alignment = 8;
  eight.version = "1.0.1";  // "1.0.1\0" ends 2 bytes short of a multiple of 8
  const Case cases[] = {
      {"position independent, with an interpreter", make_elf_program({}), "1.0.0"},
      {"notes aligned to 8 bytes", make_elf_program(eight), "1.0.1"},
      {"fixed address, statically linked", make_elf_program(fixed), "1.0.0"},
      {"a longer version, behind filler", make_elf_program(large), "1.0.1-rc.1+build.7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // SCOPED_TRACE labels any failure below with the case name.
    auto version = version_of(c.bytes);
    ASSERT_TRUE(version.ok()) << version.error();
    EXPECT_EQ(*version, c.version);
  }
}

TEST(ElfImageTest, RefusesWhatIsNoProgramOfThisProgramForThisComputer) {
  // The refusals mostly patch one field of this otherwise accepted program.
  const std::string good = make_elf_program({});
  ElfFixture foreign;
  foreign.machine = foreign_machine();
  ElfFixture library;
  // Without an interpreter, the default position-independent type reads as a library, whereas the
  // fixed-address ET_EXEC fixture above is accepted without one.
  library.interpreter = false;
  ElfFixture unversioned;
  unversioned.version = std::nullopt;
  ElfFixture relocatable;
  // ET_REL is type 1, the number named in the expected message.
  relocatable.type = ET_REL;
  ElfFixture twice;
  twice.version_notes = 2;
  struct Case {
    const char* name;
    std::string bytes;
    std::string error;
  };
  // Patch offsets follow the ELF64 layout: 32, 54 and 56 in the file header are e_phoff,
  // e_phentsize and e_phnum; in the note segment's program header, +8 is p_offset and +32 is
  // p_filesz; in a note, +0 is the name size and +4 is the description size. For example, p_offset
  // = 2^64 − 9 makes offset plus size wrap, which must still read as cut short; 0xfff0 headers,
  // 65520 of them, are refused outright.
  const Case cases[] = {
      {"a shell script", "#!/bin/sh\necho 1.0.1\n", "the file is no ELF program"},
      {"an empty file", "", "the file is no ELF program"},
      {"cut short in the header", good.substr(0, 40), "the file is cut short"},
      {"cut short in the notes", good.substr(0, kElfNotesOffset + 20), "the file is cut short"},
      {"a 32-bit file", with(good, EI_CLASS, ELFCLASS32, 1), "the file is a 32-bit program, this computer's are 64-bit"},
      {"another byte order", with(good, EI_DATA, good[EI_DATA] == ELFDATA2LSB ? ELFDATA2MSB : ELFDATA2LSB, 1),
       "the file is for another byte order"},
      {"another processor", make_elf_program(foreign),
       "the file is for another processor (ELF machine " + std::to_string(foreign_machine()) +
           ", this computer's is " + std::to_string(this_program_elf_kind().machine) + ")"},
      {"a relocatable object", make_elf_program(relocatable), "the file is no program (ELF type 1)"},
      {"a shared library", make_elf_program(library), "the file is a library, not a program"},
      {"no version note", make_elf_program(unversioned), "the file carries no version of this program"},
      {"two version notes", make_elf_program(twice), "the file carries more than one version of this program"},
      {"an empty version", with(good, kElfNotesOffset + 4, 0, 4), "the file's version note is damaged"},
      {"a version without its end", with(good, kElfNotesOffset + 4, 5, 4), "the file's version note is damaged"},
      {"a note larger than its segment", with(good, kElfNotesOffset + 4, 0xffffffff, 4),
       "a note of the file runs past its segment"},
      {"a name larger than its segment", with(good, kElfNotesOffset, 0xfffffffc, 4),
       "a note of the file runs past its segment"},
      {"a note segment past the end", with(good, kElfNoteHeaderOffset + 32, 1 << 16, 8), "the file is cut short"},
      {"a note segment at an offset that wraps", with(good, kElfNoteHeaderOffset + 8, ~std::uint64_t{0} - 8, 8),
       "the file is cut short"},
      {"a huge note segment", with(good, kElfNoteHeaderOffset + 32, std::uint64_t{1} << 40, 8),
       "a note segment of the file is too large"},
      {"program headers past the end", with(good, 32, std::uint64_t{1} << 62, 8), "the file is cut short"},
      {"a huge count of program headers", with(good, 56, 0xfff0, 2), "the file has no usable program headers"},
      {"program headers of another size", with(good, 54, 32, 2), "the file has no usable program headers"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto version = version_of(c.bytes);
    // If the file is wrongly accepted, the version read is printed.
    ASSERT_FALSE(version.ok()) << *version;
    EXPECT_EQ(version.error(), c.error);
  }
}

// A program whose `count` note headers all name one segment of `segment_bytes` notes of
// nothing: no version note, and many times the segment to read.
std::string many_note_headers(std::size_t count, std::size_t segment_bytes) {
  std::string bytes = make_elf_program({});
  // Copies the header out, moves the program header table to the end of the file and raises its
  // count to the interpreter entry plus `count` note entries.
  Elf64_Ehdr header;
  std::memcpy(&header, bytes.data(), sizeof header);
  Elf64_Phdr interpreter;
  std::memcpy(&interpreter, bytes.data() + header.e_phoff, sizeof interpreter);
  header.e_phoff = bytes.size();
  header.e_phnum = static_cast<std::uint16_t>(count + 1);
  std::memcpy(bytes.data(), &header, sizeof header);
  // The shared segment starts right after the new table; for count 64 that is 65 × 56 bytes past
  // the old end.
  const std::size_t segment_at = bytes.size() + (count + 1) * sizeof(Elf64_Phdr);
  // The interpreter entry is kept first, so the file still reads as a program rather than a
  // library.
  bytes.append(reinterpret_cast<const char*>(&interpreter), sizeof interpreter);
  for (std::size_t i = 0; i < count; ++i) {
    Elf64_Phdr note{};
    note.p_type = PT_NOTE;
    note.p_offset = segment_at;
    note.p_filesz = segment_bytes;
    note.p_align = 4;
    bytes.append(reinterpret_cast<const char*>(&note), sizeof note);
  }
  // Zero bytes read as empty notes with no name and no description, so none of them is a version.
  bytes.append(segment_bytes, '\0');
  return bytes;
}

// A hostile file costs a bounded read: the reader stops at the second version note, which
// already refuses the file, and reads no more note bytes than a bound in all.
TEST(ElfImageTest, StopsReadingOnceTheFileIsRefused) {
  ElfFixture twice;
  twice.version_notes = 2;
  // Each version note of "1.0.0": 12 bytes of head, "orvanta-lumirel" and "1.0.0" padded.
  const std::size_t after_two = kElfNotesOffset + 2 * (12 + 16 + 8);
  struct Case {
    const char* name;
    std::string bytes;
    std::string error;
  };
  // The note after the two versions gets a description size of 0xffffffff, which alone would give
  // "runs past its segment"; the error expected here proves reading stopped first. 64 headers over
  // one 64 KiB segment add up to 4 MiB of notes and exceed the bound, while 8 × 1 KiB stays inside
  // it and is read to the end.
  const Case cases[] = {
      {"a damaged note after two versions", with(make_elf_program(twice), after_two + 4, 0xffffffff, 4),
       "the file carries more than one version of this program"},
      {"one segment named by many headers", many_note_headers(64, 64 * 1024),
       "the note segments of the file are too large"},
      {"a few headers naming one small segment", many_note_headers(8, 1024),
       "the file carries no version of this program"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto version = version_of(c.bytes);
    ASSERT_FALSE(version.ok()) << *version;
    EXPECT_EQ(version.error(), c.error);
  }
}

}  // namespace
}  // namespace lumirel
