#include "platform/updater/staged_executable.h"

#include <dirent.h>
#include <fcntl.h>
#include <sodium.h>
#include <sys/file.h>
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
constexpr std::size_t kSuffixDigits = 16;

std::string reason(int error) { return std::strerror(error); }

std::string random_suffix() {
  std::array<std::uint8_t, kSuffixDigits / 2> bytes{};
  randombytes_buf(bytes.data(), bytes.size());
  std::string out;
  char hex[3];
  for (auto b : bytes) {
    std::snprintf(hex, sizeof hex, "%02x", b);
    out += hex;
  }
  return out;
}

// Appended piece by piece: GCC 12 reports a false -Wrestrict for `"." + std::string&&`
// once the insert at the front is inlined (release builds).
std::string staged_prefix(const std::filesystem::path& target) {
  std::string prefix = ".";
  prefix += target.filename().string();
  prefix += ".update-";
  return prefix;
}

// The folder in which a staged file is removed (remove_if_still).
std::string hold_prefix(const std::filesystem::path& target) {
  std::string prefix = ".";
  prefix += target.filename().string();
  prefix += ".removing-";
  return prefix;
}

bool is_staged_name(std::string_view name, std::string_view prefix) {
  if (name.size() != prefix.size() + kSuffixDigits || !name.starts_with(prefix)) return false;
  for (char c : name.substr(prefix.size()))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Removes `name` from `folder` only when it names the file `checked` (as fstat saw it).
// Anyone who may write the folder can give the name to another file between any look at
// it and its removal, so the name is first moved into a folder that this process has
// just made and that no one else may change (mode 0700), looked at there and removed, or
// put back when it is another file. Never fails: a file that stays is only disk space.
bool remove_if_still(int folder, const std::string& name, const struct stat& checked,
                     std::string_view hold_prefix) noexcept {
  try {
    const std::string hold_name = std::string(hold_prefix) + random_suffix();
    if (::mkdirat(folder, hold_name.c_str(), 0700) != 0) return false;
    bool removed = false;
    FileDescriptor hold(::openat(folder, hold_name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat hold_facts {};
    // The folder made a moment ago, not one put in its place.
    if (hold.get() >= 0 && ::fstat(hold.get(), &hold_facts) == 0 && hold_facts.st_uid == ::geteuid() &&
        (hold_facts.st_mode & 0077) == 0 &&
        ::renameat(folder, name.c_str(), hold.get(), "file") == 0) {
      struct stat moved {};
      if (::fstatat(hold.get(), "file", &moved, AT_SYMLINK_NOFOLLOW) == 0 && same_file(moved, checked)) {
        removed = ::unlinkat(hold.get(), "file", 0) == 0;
      } else if (::renameat2(hold.get(), "file", folder, name.c_str(), RENAME_NOREPLACE) != 0) {
        log::err(std::string(kUpdaterTag) + " cannot put " + name + " back from " + hold_name + ": " +
                 reason(errno));
      }
    }
    ::unlinkat(folder, hold_name.c_str(), AT_REMOVEDIR);  // only ever removes it empty
    return removed;
  } catch (...) {  // the names could not be built
    return false;
  }
}

// Staged files of earlier runs that ended before they could remove their own. A file is
// taken only when it is a regular file of this user that no live staging holds locked;
// it is opened without following links and checked on the opened descriptor, and what is
// removed is that file.
void remove_leftovers(int folder, std::string_view prefix, std::string_view hold_prefix) {
  const int listing_fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing_fd < 0) return;
  DIR* listing = ::fdopendir(listing_fd);
  if (!listing) {
    ::close(listing_fd);
    return;
  }
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(listing))
    if (is_staged_name(entry->d_name, prefix)) names.emplace_back(entry->d_name);
  ::closedir(listing);

  const auto ours = [](const struct stat& info) { return S_ISREG(info.st_mode) && info.st_uid == ::geteuid(); };
  for (const auto& name : names) {
    struct stat seen {};  // looked at before opening: a FIFO or device is never opened
    if (::fstatat(folder, name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0 || !ours(seen)) continue;
    FileDescriptor file(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0) continue;  // a symbolic link (ELOOP), gone meanwhile, not readable
    struct stat info {};
    if (::fstat(file.get(), &info) != 0 || !ours(info)) continue;
    if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) continue;  // a staging that still runs
    if (remove_if_still(folder, name, info, hold_prefix))
      log::out(std::string(kUpdaterTag) + " Removed the leftover update file " + name);
  }
}

// The permission bits the new program takes over from the file it replaces.
Result<mode_t> target_mode(int folder, const std::filesystem::path& target) {
  struct stat info {};
  if (::fstatat(folder, target.filename().c_str(), &info, 0) == 0) return info.st_mode & 0777;
  if (errno == ENOENT) return mode_t{0755};
  return fail("cannot read the mode of " + target.string() + ": " + reason(errno));
}

}  // namespace

Result<StagedExecutable> StagedExecutable::create(const std::filesystem::path& target, Naming naming) {
  if (sodium_init() < 0) return fail("the random source cannot start");
  const std::filesystem::path folder_path = target.parent_path().empty() ? "." : target.parent_path();
  const auto refused = [&](const std::string& why) {
    return fail(std::string(kFolderNotWritable) + folder_path.string() + ": " + why);
  };
  FileDescriptor folder(::open(folder_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) return refused(reason(errno));
  remove_leftovers(folder.get(), staged_prefix(target), hold_prefix(target));

  if (naming == Naming::unnamed_where_possible) {
    FileDescriptor file(::openat(folder.get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (file.get() >= 0) {
      (void)::flock(file.get(), LOCK_EX | LOCK_NB);  // a new file: nobody else can hold it
      return StagedExecutable(target, std::move(folder), "", std::move(file));
    }
    // EOPNOTSUPP: the file system has no unnamed files; EISDIR: the kernel predates them.
    if (errno != EOPNOTSUPP && errno != EISDIR) return refused(reason(errno));
  }
  // A name that no one can guess ahead, in case the folder is shared; a clash is retried.
  for (int attempt = 0; attempt < 8; ++attempt) {
    const std::string name = staged_prefix(target) + random_suffix();
    FileDescriptor file(
        ::openat(folder.get(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (file.get() >= 0) {
      (void)::flock(file.get(), LOCK_EX | LOCK_NB);
      return StagedExecutable(target, std::move(folder), name, std::move(file));
    }
    if (errno != EEXIST) return refused(reason(errno));
  }
  return refused("no free name for the new file");
}

StagedExecutable::StagedExecutable(std::filesystem::path target, FileDescriptor folder, std::string name,
                                   FileDescriptor file)
    : target_(std::move(target)), folder_(std::move(folder)), name_(std::move(name)), file_(std::move(file)) {}

StagedExecutable::StagedExecutable(StagedExecutable&& other) noexcept
    : target_(std::move(other.target_)),
      folder_(std::move(other.folder_)),
      name_(std::move(other.name_)),
      file_(std::move(other.file_)),
      writing_(other.writing_),
      installed_(other.installed_) {
  other.name_.clear();
  other.installed_ = true;  // the moved-from object owns no file any more
}

StagedExecutable::~StagedExecutable() { discard(); }

std::filesystem::path StagedExecutable::path() const {
  if (name_.empty()) return {};
  return (target_.parent_path().empty() ? std::filesystem::path(".") : target_.parent_path()) / name_;
}

void StagedExecutable::discard() noexcept {
  // By what it is, not by its name: the name may have been given to another file.
  struct stat held {};
  if (!installed_ && !name_.empty() && folder_.get() >= 0 && file_.get() >= 0 && ::fstat(file_.get(), &held) == 0)
    remove_if_still(folder_.get(), name_, held, hold_prefix(target_));
  installed_ = true;
  file_ = FileDescriptor();  // an unnamed file ends here
}

Result<void> StagedExecutable::write(std::span<const std::uint8_t> bytes) {
  if (file_.get() < 0) return fail("the staged file is closed");
  if (!writing_) return fail("the staged file is no longer written");
  while (!bytes.empty()) {
    const ssize_t n = ::write(file_.get(), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("cannot write the new program file: " + reason(errno));
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return ok();
}

Result<void> StagedExecutable::finish_writing() {
  if (file_.get() < 0 || installed_) return fail("the staged file is closed");
  if (!writing_) return ok();
  // Opened again through /proc, which reaches an unnamed file too: the new descriptor
  // reads the same file, and the writing one closes.
  const std::string self = "/proc/self/fd/" + std::to_string(file_.get());
  FileDescriptor reader(::open(self.c_str(), O_RDONLY | O_CLOEXEC));
  if (reader.get() < 0) return fail("cannot open the new program file for reading: " + reason(errno));
  if (::fchmod(reader.get(), 0700) != 0) return fail("cannot make the new program file runnable: " + reason(errno));
  file_ = std::move(reader);
  writing_ = false;
  // The lock went with the writing descriptor; a leftover sweep that ran in between can
  // only have taken a named file, and then install() fails and nothing is replaced.
  (void)::flock(file_.get(), LOCK_EX | LOCK_NB);
  return ok();
}

Result<void> StagedExecutable::read_back(const std::function<void(std::span<const std::uint8_t>)>& piece) {
  if (file_.get() < 0) return fail("the staged file is closed");
  std::vector<std::uint8_t> buffer(1 << 16);
  off_t offset = 0;
  while (true) {
    const ssize_t n = ::pread(file_.get(), buffer.data(), buffer.size(), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("cannot read the new program file back: " + reason(errno));
    if (n == 0) return ok();
    piece(std::span(buffer.data(), static_cast<std::size_t>(n)));
    offset += n;
  }
}

// An unnamed file gets its name only now, verified and complete. Linking a descriptor
// directly needs CAP_DAC_READ_SEARCH; without it the link goes through /proc.
Result<void> StagedExecutable::link_under_random_name() {
  for (int attempt = 0; attempt < 8; ++attempt) {
    const std::string name = staged_prefix(target_) + random_suffix();
    if (::linkat(file_.get(), "", folder_.get(), name.c_str(), AT_EMPTY_PATH) == 0) {
      name_ = name;
      return ok();
    }
    if (errno != EEXIST) {
      const std::string self = "/proc/self/fd/" + std::to_string(file_.get());
      if (::linkat(AT_FDCWD, self.c_str(), folder_.get(), name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        name_ = name;
        return ok();
      }
      if (errno != EEXIST) return fail("cannot name the new program file: " + reason(errno));
    }
  }
  return fail("cannot name the new program file: no free name");
}

Result<void> StagedExecutable::install(const std::optional<FileIdentity>& expected_target) {
  if (file_.get() < 0 || installed_) return fail("the staged file is closed");
  if (::fsync(file_.get()) != 0) return fail("cannot sync the new program file: " + reason(errno));
  auto mode = target_mode(folder_.get(), target_);
  if (!mode) return fail(mode.error());
  if (::fchmod(file_.get(), *mode) != 0) return fail("cannot make the new program file executable: " + reason(errno));
  if (name_.empty()) {
    if (auto named = link_under_random_name(); !named) return named;
  }
  if (expected_target) {
    struct stat now {};
    if (::fstatat(folder_.get(), target_.filename().c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
        FileIdentity{now.st_dev, now.st_ino} != *expected_target) {
      return fail("the program's file " + target_.string() + " was replaced during the update");
    }
  }
  // The rename goes by name, and the name may have been given to another file since it
  // was made: what it puts in place must be the file verified.
  struct stat held {}, named {};
  if (::fstat(file_.get(), &held) != 0) return fail("cannot read the new program file: " + reason(errno));
  if (::fstatat(folder_.get(), name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !same_file(named, held)) {
    return fail("the new program file " + path().string() + " was replaced before it could be put in place");
  }
  if (::renameat(folder_.get(), name_.c_str(), folder_.get(), target_.filename().c_str()) != 0) {
    return fail("cannot put the new program file in place of " + target_.string() + ": " + reason(errno));
  }
  installed_ = true;
  // Closed before anyone runs it: a file still open for writing cannot be executed.
  file_ = FileDescriptor();
  // The new program is in place; a folder that cannot be synced only leaves the rename
  // less durable against a power cut, which is no reason to offer the update again.
  if (::fsync(folder_.get()) != 0)
    log::err(std::string(kUpdaterTag) + " cannot sync the program's folder: " + reason(errno));
  return ok();
}

}  // namespace lumirel
