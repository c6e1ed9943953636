#include "audio/file_byte_source.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/source_reads.h"

namespace lumirel {

Result<std::unique_ptr<FileByteSource>> FileByteSource::open(const std::filesystem::path& path) {
  const SourceReads::Reading reading(SourceReads::of_this_thread());
  Result<FileDescriptor> fd = open_regular_file(path);
  if (!fd.ok()) return fail(std::move(fd).error());
  struct stat info {};
  if (::fstat(fd->get(), &info) != 0) return fail(std::strerror(errno));
  return std::unique_ptr<FileByteSource>(
      new FileByteSource(std::move(fd).value(), static_cast<std::uint64_t>(info.st_size)));
}

Result<std::size_t> FileByteSource::read(std::span<std::uint8_t> dst) {
  // Whole, as far as the file goes: a read that returns part (a signal, a network file
  // system's own pieces) is followed by the next.
  const SourceReads::Reading reading(SourceReads::of_this_thread());
  std::size_t got = 0;
  while (got < dst.size()) {
    const ssize_t n = ::read(fd_.get(), dst.data() + got, dst.size() - got);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
      continue;
    }
    if (n == 0) break;
    if (errno == EINTR) continue;
    if (got > 0) break;  // the failure comes again with the next read
    return fail(std::strerror(errno));
  }
  return got;
}

Result<std::uint64_t> FileByteSource::seek(SeekFrom from, std::int64_t offset) {
  const SourceReads::Reading reading(SourceReads::of_this_thread());
  const int whence = from == SeekFrom::start ? SEEK_SET : from == SeekFrom::current ? SEEK_CUR : SEEK_END;
  const off_t pos = ::lseek(fd_.get(), static_cast<off_t>(offset), whence);
  if (pos < 0) return fail(std::strerror(errno));
  return static_cast<std::uint64_t>(pos);
}

}  // namespace lumirel
