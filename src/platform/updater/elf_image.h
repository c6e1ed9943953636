#pragma once
// Reading what an update must know of an executable file without running it: whether it
// is an ELF program for this computer (class, byte order, processor, a program rather
// than a library) and which version of this program it is (version_note.h). Every
// offset and size in the file is checked against the file's length before it is used,
// so a cut-short or hostile file fails with a text and never reads outside the file.

#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"

namespace lumirel {

// What the ELF header must say for a program to run here.
struct ElfKind {
  unsigned char elf_class = 0;   // ELFCLASS32 or ELFCLASS64
  unsigned char byte_order = 0;  // ELFDATA2LSB or ELFDATA2MSB
  std::uint16_t machine = 0;     // EM_X86_64, EM_AARCH64, ...
};

// The kind this program was built as.
ElfKind this_program_elf_kind() noexcept;

// Reads the file open on `fd` (from offset 0, with pread; the file position is left
// alone) and answers the version text of its version note. Fails, with a text saying
// what the file is not, when it is no ELF file, is of another class, byte order or
// processor than `kind`, is neither a fixed-address program (ET_EXEC) nor a
// position-independent one with a program interpreter (ET_DYN with PT_INTERP), or
// carries no single well-formed version note.
Result<std::string> read_executable_version(int fd, const ElfKind& kind);

}  // namespace lumirel
