#pragma once
// A local file as a seekable byte source with a known length.
//
// Read through the descriptor itself, not a stdio stream: a stream's lock is held for as
// long as its read blocks, and a read of a file whose medium does not answer may never
// return; fflush(NULL) (which the program's end calls) would then wait on that lock
// for ever. The decoders above buffer what they read.

#include <cstdint>
#include <filesystem>
#include <memory>

#include "audio/byte_source.h"
#include "platform/files/regular_file.h"

namespace lumirel {

class FileByteSource final : public ByteSource {
 public:
  // Opens `path` for reading; fails with the system's reason ("No such file or
  // directory"), or with "Not a regular file" for a FIFO, a directory or a device,
  // without waiting on it.
  static Result<std::unique_ptr<FileByteSource>> open(const std::filesystem::path& path);

  Result<std::size_t> read(std::span<std::uint8_t> dst) override;
  Result<std::uint64_t> seek(SeekFrom from, std::int64_t offset) override;
  bool is_seekable() const override { return true; }
  std::optional<std::uint64_t> byte_len() override { return length_; }

 private:
  FileByteSource(FileDescriptor fd, std::uint64_t length) : fd_(std::move(fd)), length_(length) {}

  FileDescriptor fd_;
  std::uint64_t length_;
};

}  // namespace lumirel
