#include "platform/updater/previous_executable.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace lumirel {

std::filesystem::path previous_executable_path(const std::filesystem::path& executable) {
  // Appended, not `"." + std::string&&`: that draws GCC 12's false -Wrestrict.
  std::string name = ".";
  name += executable.filename().string();
  name += ".previous";
  return executable.parent_path() / name;
}

Result<void> keep_previous_executable(const std::filesystem::path& executable) {
  const auto previous = previous_executable_path(executable);
  // A name left by an earlier update (or planted) is replaced, never written through.
  if (::unlink(previous.c_str()) != 0 && errno != ENOENT) {
    return fail("cannot remove " + previous.string() + ": " + std::strerror(errno));
  }
  if (::link(executable.c_str(), previous.c_str()) != 0) {
    return fail("cannot keep the previous program as " + previous.string() + ": " + std::strerror(errno));
  }
  return ok();
}

Result<void> restore_previous_executable(const std::filesystem::path& executable) {
  const auto previous = previous_executable_path(executable);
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

}  // namespace lumirel
