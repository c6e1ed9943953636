#pragma once
// A local file as a seekable byte source with a known length.

#include <cstdio>
#include <filesystem>
#include <memory>

#include "audio/byte_source.h"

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
  struct FileCloser {
    void operator()(std::FILE* f) const noexcept { std::fclose(f); }
  };
  FileByteSource(std::unique_ptr<std::FILE, FileCloser> file, std::uint64_t length)
      : file_(std::move(file)), length_(length) {}

  std::unique_ptr<std::FILE, FileCloser> file_;
  std::uint64_t length_;
};

}  // namespace lumirel
