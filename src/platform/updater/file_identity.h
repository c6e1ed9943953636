#pragma once
// Which file a name stands for: its device and inode. A name can be given to another
// file at any moment; the identity says whether it still is the one that was checked.

#include <sys/types.h>

#include <filesystem>

#include "common/result.h"

namespace lumirel {

struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

// The identity of the file `path` names itself (a symbolic link is not followed).
Result<FileIdentity> identity_of(const std::filesystem::path& path);

}  // namespace lumirel
