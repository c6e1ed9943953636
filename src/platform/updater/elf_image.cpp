#include "platform/updater/elf_image.h"

#include <elf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/updater/version_note.h"

namespace lumirel {
namespace {

// Far more than any linker writes, far less than a hostile header could make us read.
constexpr std::uint64_t kMaxProgramHeaders = 4096;
constexpr std::uint64_t kMaxNoteSegmentBytes = std::uint64_t{1} << 20;
// All note segments together: a program's notes take a few hundred bytes, while
// thousands of headers naming one large segment would have the reader go over it
// thousands of times.
constexpr std::uint64_t kMaxNoteBytes = std::uint64_t{1} << 20;

constexpr std::string_view kCutShort = "the file is cut short";

std::string class_name(unsigned char elf_class) {
  if (elf_class == ELFCLASS32) return "32-bit";
  if (elf_class == ELFCLASS64) return "64-bit";
  return "class " + std::to_string(elf_class);
}

// Reads exactly `size` bytes at `offset`, or fails when the file has fewer.
Result<std::vector<unsigned char>> read_at(int fd, std::uint64_t file_size, std::uint64_t offset, std::uint64_t size) {
  if (offset > file_size || size > file_size - offset) return fail(std::string(kCutShort));
  std::vector<unsigned char> bytes(static_cast<std::size_t>(size));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(std::string("cannot read the file: ") + std::strerror(errno));
    if (n == 0) return fail(std::string(kCutShort));
    done += static_cast<std::size_t>(n);
  }
  return bytes;
}

std::uint64_t align_up(std::uint64_t value, std::uint64_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

// The version notes in one PT_NOTE segment, appended to `versions`; stops at the
// second, which already refuses the file.
Result<void> read_notes(const std::vector<unsigned char>& segment, std::uint64_t alignment,
                        std::vector<std::string>& versions) {
  std::uint64_t at = 0;
  while (segment.size() - at >= 12 && versions.size() < 2) {
    std::uint32_t words[3];
    std::memcpy(words, segment.data() + at, sizeof words);
    const std::uint64_t name_size = words[0], description_size = words[1], type = words[2];
    // The padding aligns offsets, not sizes: in an 8-aligned segment the description
    // starts at the next multiple of 8 after the 12-byte head and the name.
    const std::uint64_t name_at = at + 12;
    const std::uint64_t description_at = align_up(name_at + name_size, alignment);
    const std::uint64_t end = description_at + description_size;
    if (end > segment.size()) return fail("a note of the file runs past its segment");
    const std::string_view name(reinterpret_cast<const char*>(segment.data() + name_at), name_size);
    if (name.size() == kVersionNoteName.size() + 1 && name.starts_with(kVersionNoteName) && name.back() == '\0' &&
        type == kVersionNoteType) {
      const std::string_view description(reinterpret_cast<const char*>(segment.data() + description_at),
                                         description_size);
      const auto end = description.find('\0');
      if (end == std::string_view::npos || end == 0) return fail("the file's version note is damaged");
      versions.emplace_back(description.substr(0, end));
    }
    at = std::min<std::uint64_t>(align_up(end, alignment), segment.size());
  }
  return ok();
}

template <class Header, class ProgramHeader>
Result<std::string> read_image(int fd, std::uint64_t file_size, const ElfKind& kind) {
  auto header_bytes = read_at(fd, file_size, 0, sizeof(Header));
  if (!header_bytes) return fail(header_bytes.error());
  Header header;
  std::memcpy(&header, header_bytes->data(), sizeof header);
  if (header.e_version != EV_CURRENT) return fail("the file has an unknown ELF version");
  if (header.e_machine != kind.machine) {
    return fail("the file is for another processor (ELF machine " + std::to_string(header.e_machine) +
                ", this computer's is " + std::to_string(kind.machine) + ")");
  }
  if (header.e_type != ET_EXEC && header.e_type != ET_DYN) {
    return fail("the file is no program (ELF type " + std::to_string(header.e_type) + ")");
  }
  if (header.e_phentsize != sizeof(ProgramHeader) || header.e_phnum == 0 || header.e_phnum >= PN_XNUM ||
      header.e_phnum > kMaxProgramHeaders) {
    return fail("the file has no usable program headers");
  }
  auto table = read_at(fd, file_size, header.e_phoff, std::uint64_t{header.e_phnum} * sizeof(ProgramHeader));
  if (!table) return fail(table.error());

  bool interpreter = false;
  std::vector<std::string> versions;
  std::uint64_t note_bytes = 0;
  for (std::size_t i = 0; i < header.e_phnum; ++i) {
    ProgramHeader entry;
    std::memcpy(&entry, table->data() + i * sizeof(ProgramHeader), sizeof entry);
    if (entry.p_type == PT_INTERP) interpreter = true;
    if (entry.p_type != PT_NOTE || versions.size() > 1) continue;
    if (entry.p_filesz > kMaxNoteSegmentBytes) return fail("a note segment of the file is too large");
    note_bytes += entry.p_filesz;
    if (note_bytes > kMaxNoteBytes) return fail("the note segments of the file are too large");
    auto segment = read_at(fd, file_size, entry.p_offset, entry.p_filesz);
    if (!segment) return fail(segment.error());
    // Notes are 4-byte aligned, except in segments that say 8 (GNU property notes).
    if (auto read = read_notes(*segment, entry.p_align == 8 ? 8 : 4, versions); !read) return fail(read.error());
  }
  // A position-independent file without an interpreter is a shared library, which the
  // system would not run as a program.
  if (header.e_type == ET_DYN && !interpreter) return fail("the file is a library, not a program");
  if (versions.empty()) return fail("the file carries no version of this program");
  if (versions.size() > 1) return fail("the file carries more than one version of this program");
  return versions.front();
}

}  // namespace

ElfKind this_program_elf_kind() noexcept {
  ElfKind kind;
  kind.elf_class = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
  kind.byte_order = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB;
#if defined(__x86_64__)
  kind.machine = EM_X86_64;
#elif defined(__aarch64__)
  kind.machine = EM_AARCH64;
#elif defined(__i386__)
  kind.machine = EM_386;
#elif defined(__arm__)
  kind.machine = EM_ARM;
#elif defined(__riscv)
  kind.machine = EM_RISCV;
#else
  kind.machine = EM_NONE;  // refuses every file: no update on a processor this code does not know
#endif
  return kind;
}

Result<std::string> read_executable_version(int fd, const ElfKind& kind) {
  struct stat facts {};
  if (::fstat(fd, &facts) != 0) return fail(std::string("cannot read the file: ") + std::strerror(errno));
  if (!S_ISREG(facts.st_mode)) return fail("the file is not a regular file");
  const auto file_size = static_cast<std::uint64_t>(facts.st_size);
  auto ident = read_at(fd, file_size, 0, EI_NIDENT);
  if (!ident || std::memcmp(ident->data(), ELFMAG, SELFMAG) != 0) return fail("the file is no ELF program");
  const unsigned char elf_class = (*ident)[EI_CLASS];
  if (elf_class != kind.elf_class) {
    return fail("the file is a " + class_name(elf_class) + " program, this computer's are " +
                class_name(kind.elf_class));
  }
  if ((*ident)[EI_DATA] != kind.byte_order) return fail("the file is for another byte order");
  if (kind.machine == EM_NONE) return fail("this program does not know its own processor");
  if (elf_class == ELFCLASS64) return read_image<Elf64_Ehdr, Elf64_Phdr>(fd, file_size, kind);
  return read_image<Elf32_Ehdr, Elf32_Phdr>(fd, file_size, kind);
}

}  // namespace lumirel
