#pragma once
// Opening a local file for reading without ever blocking on what is not a file. The
// open of a FIFO waits for a writer, and a device's may do anything: a path from the
// page that names one would hold its caller (and every command queued behind it) for
// ever. The path is opened with O_NONBLOCK, which returns at once for every kind, then
// only a regular file is kept, and its reads are made blocking again.

#include <filesystem>
#include <string_view>
#include <utility>

#include "common/result.h"

namespace lumirel {

inline constexpr std::string_view kNotARegularFile = "Not a regular file";

// Owns one open descriptor; closes it when dropped.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor();

  int get() const noexcept { return fd_; }
  // Hands the descriptor over (to fdopen, say); this object then owns nothing.
  int release() noexcept { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

// Opens `path` read-only. Fails with the system's reason ("No such file or directory")
// or kNotARegularFile (a FIFO, a directory, a device, a socket); never blocks on the
// open itself. Symbolic links are followed. On a failure `error_number`, when given,
// receives the errno of the failed call, or 0 for a path that is not a regular file.
Result<FileDescriptor> open_regular_file(const std::filesystem::path& path, int* error_number = nullptr);

}  // namespace lumirel
