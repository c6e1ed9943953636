#include "platform/updater/staged_executable.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/log.h"

namespace lumirel {
namespace {

constexpr std::string_view kUpdaterTag = "[Updater]";

std::string reason(int error) { return std::strerror(error); }

std::string random_suffix() {
  std::array<std::uint8_t, 8> bytes{};
  randombytes_buf(bytes.data(), bytes.size());
  std::string out;
  char hex[3];
  for (auto b : bytes) {
    std::snprintf(hex, sizeof hex, "%02x", b);
    out += hex;
  }
  return out;
}

Result<void> sync_folder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail("cannot open the program's folder: " + reason(errno));
  const int rc = ::fsync(fd);
  const int error = errno;
  ::close(fd);
  if (rc != 0) return fail("cannot sync the program's folder: " + reason(error));
  return ok();
}

}  // namespace

Result<StagedExecutable> StagedExecutable::create(const std::filesystem::path& target) {
  if (sodium_init() < 0) return fail("the random source cannot start");
  const std::filesystem::path folder = target.parent_path().empty() ? "." : target.parent_path();
  // A name that no one can guess ahead, in case the folder is shared; a clash is retried.
  for (int attempt = 0; attempt < 8; ++attempt) {
    const auto path = folder / ("." + target.filename().string() + ".update-" + random_suffix());
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) return StagedExecutable(target, path, fd);
    const int error = errno;
    if (error != EEXIST) return fail(std::string(kFolderNotWritable) + folder.string() + ": " + reason(error));
  }
  return fail(std::string(kFolderNotWritable) + folder.string() + ": no free name for the new file");
}

StagedExecutable::StagedExecutable(std::filesystem::path target, std::filesystem::path path, int fd)
    : target_(std::move(target)), path_(std::move(path)), fd_(fd) {}

StagedExecutable::StagedExecutable(StagedExecutable&& other) noexcept
    : target_(std::move(other.target_)), path_(std::move(other.path_)), fd_(other.fd_), installed_(other.installed_) {
  other.fd_ = -1;
  other.installed_ = true;  // the moved-from object owns no file any more
}

StagedExecutable::~StagedExecutable() { discard(); }

void StagedExecutable::discard() noexcept {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (!installed_) {
    ::unlink(path_.c_str());
    installed_ = true;
  }
}

Result<void> StagedExecutable::write(std::span<const std::uint8_t> bytes) {
  if (fd_ < 0) return fail("the staged file is closed");
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("cannot write the new program file: " + reason(errno));
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return ok();
}

Result<void> StagedExecutable::read_back(const std::function<void(std::span<const std::uint8_t>)>& piece) {
  if (fd_ < 0) return fail("the staged file is closed");
  std::vector<std::uint8_t> buffer(1 << 16);
  off_t offset = 0;
  while (true) {
    const ssize_t n = ::pread(fd_, buffer.data(), buffer.size(), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("cannot read the new program file back: " + reason(errno));
    if (n == 0) return ok();
    piece(std::span(buffer.data(), static_cast<std::size_t>(n)));
    offset += n;
  }
}

Result<void> StagedExecutable::install() {
  if (fd_ < 0 || installed_) return fail("the staged file is closed");
  if (::fsync(fd_) != 0) return fail("cannot sync the new program file: " + reason(errno));
  if (::fchmod(fd_, 0755) != 0) return fail("cannot make the new program file executable: " + reason(errno));
  ::close(fd_);
  fd_ = -1;
  if (::rename(path_.c_str(), target_.c_str()) != 0) {
    return fail("cannot put the new program file in place of " + target_.string() + ": " + reason(errno));
  }
  installed_ = true;
  // The new program is in place; a folder that cannot be synced only leaves the rename
  // less durable against a power cut, which is no reason to offer the update again.
  const std::filesystem::path folder = target_.parent_path().empty() ? "." : target_.parent_path();
  if (auto synced = sync_folder(folder); !synced) log::err(std::string(kUpdaterTag) + " " + synced.error());
  return ok();
}

}  // namespace lumirel
