/*
 * Implements the descriptor owner and the open without blocking. open_regular_file opens with
 * O_NONBLOCK, runs fstat on that same descriptor so the type checked is the file actually opened,
 * then clears O_NONBLOCK. Any early return drops the FileDescriptor, which closes it.
 */
#include "platform/files/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace lumirel {

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

Result<FileDescriptor> open_regular_file(const std::filesystem::path& path, int* error_number) {
  // 0 marks a path that opened but is not a regular file, so it gets kNotARegularFile rather than
  // strerror(0).
  auto failure = [error_number](int code) -> Failure {
    if (error_number) *error_number = code;
    return fail(code == 0 ? std::string(kNotARegularFile) : std::string(std::strerror(code)));
  };
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) return failure(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return failure(errno);
  if (!S_ISREG(st.st_mode)) return failure(0);
  // A regular file reads the same either way; cleared so nothing later sees EAGAIN.
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return failure(errno);
  return fd;
}

}  // namespace lumirel
