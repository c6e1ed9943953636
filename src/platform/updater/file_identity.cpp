/*
 * Gives the device and inode of the file a path names, using lstat, so a symbolic link is
 * identified itself rather than followed.
 */
#include "platform/updater/file_identity.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace lumirel {

Result<FileIdentity> identity_of(const std::filesystem::path& path) {
  struct stat facts {};
  if (::lstat(path.c_str(), &facts) != 0) return fail("cannot read " + path.string() + ": " + std::strerror(errno));
  return FileIdentity{facts.st_dev, facts.st_ino};
}

}  // namespace lumirel
