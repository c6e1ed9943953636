#include "platform/updater/previous_executable.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/files/regular_file.h"
#include "platform/updater/update_checks.h"

namespace lumirel {

std::filesystem::path previous_executable_path(const std::filesystem::path& executable) {
  // Appended, not `"." + std::string&&`: that draws GCC 12's false -Wrestrict.
  std::string name = ".";
  name += executable.filename().string();
  name += ".previous";
  return executable.parent_path() / name;
}

Result<FileIdentity> keep_previous_executable(const std::filesystem::path& executable, const FileIdentity& expected) {
  const auto previous = previous_executable_path(executable);
  const auto replaced = [&] {
    return fail("the program's file " + executable.string() + " was replaced during the update");
  };
  auto now = identity_of(executable);
  if (!now) return fail(now.error());
  if (*now != expected) return replaced();
  // A name left by an earlier update (or planted) is replaced, never written through.
  if (::unlink(previous.c_str()) != 0 && errno != ENOENT) {
    return fail("cannot remove " + previous.string() + ": " + std::strerror(errno));
  }
  if (::link(executable.c_str(), previous.c_str()) != 0) {
    return fail("cannot keep the previous program as " + previous.string() + ": " + std::strerror(errno));
  }
  // The link went by name: what it reached must be the file checked a moment ago.
  auto kept = identity_of(previous);
  if (!kept || *kept != expected) {
    ::unlink(previous.c_str());
    return replaced();
  }
  return *kept;
}

Result<void> restore_previous_executable(const std::filesystem::path& executable, const FileIdentity& kept) {
  const auto previous = previous_executable_path(executable);
  auto there = identity_of(previous);
  if (!there) return fail("cannot put the previous program back: " + there.error());
  if (*there != kept) {
    return fail("cannot put the previous program back: " + previous.string() + " is not the file this update kept");
  }
  if (::rename(previous.c_str(), executable.c_str()) != 0) {
    return fail("cannot put " + previous.string() + " back: " + std::strerror(errno));
  }
  return ok();
}

void remove_previous_executable(const std::filesystem::path& executable) noexcept {
  try {
    ::unlink(previous_executable_path(executable).c_str());
  } catch (...) {  // the path could not be built: nothing to remove
  }
}

void remove_previous_executable_once_started(const std::filesystem::path& executable, const SemanticVersion& version,
                                             const std::filesystem::path& running_image, const ElfKind& kind) noexcept {
  try {
    auto running = open_regular_file(running_image);
    if (!running || !carries_version_note(running->get(), kind, version)) return;
    remove_previous_executable(executable);
  } catch (...) {  // nothing could be read or built: the file stays, which is only disk space
  }
}

}  // namespace lumirel
