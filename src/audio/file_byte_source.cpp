#include "audio/file_byte_source.h"

#include <cerrno>
#include <cstring>

#include "platform/files/regular_file.h"

namespace lumirel {

Result<std::unique_ptr<FileByteSource>> FileByteSource::open(const std::filesystem::path& path) {
  Result<FileDescriptor> fd = open_regular_file(path);
  if (!fd.ok()) return fail(std::move(fd).error());
  std::unique_ptr<std::FILE, FileCloser> file(::fdopen(fd->get(), "rb"));
  if (!file) return fail(std::strerror(errno));
  fd->release();  // the stream owns it now
  if (std::fseek(file.get(), 0, SEEK_END) != 0) return fail(std::strerror(errno));
  long end = std::ftell(file.get());
  if (end < 0) return fail(std::strerror(errno));
  std::rewind(file.get());
  return std::unique_ptr<FileByteSource>(
      new FileByteSource(std::move(file), static_cast<std::uint64_t>(end)));
}

Result<std::size_t> FileByteSource::read(std::span<std::uint8_t> dst) {
  std::size_t n = std::fread(dst.data(), 1, dst.size(), file_.get());
  if (n == 0 && std::ferror(file_.get())) {
    std::clearerr(file_.get());
    return fail(std::strerror(errno));
  }
  return n;
}

Result<std::uint64_t> FileByteSource::seek(SeekFrom from, std::int64_t offset) {
  int whence = from == SeekFrom::start ? SEEK_SET : from == SeekFrom::current ? SEEK_CUR : SEEK_END;
  if (std::fseek(file_.get(), offset, whence) != 0) return fail(std::strerror(errno));
  long pos = std::ftell(file_.get());
  if (pos < 0) return fail(std::strerror(errno));
  return static_cast<std::uint64_t>(pos);
}

}  // namespace lumirel
