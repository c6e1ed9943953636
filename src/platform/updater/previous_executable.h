#pragma once
// The program's previous file, kept beside it while an update is started: the install
// hard-links the old executable to `.NAME.previous` before it renames the new one in,
// a restart whose exec fails puts it back, and the new program removes it once its
// window has been made. Until then the folder holds a program that is known to start.

#include <filesystem>

#include "common/result.h"

namespace lumirel {

// `.NAME.previous` in the folder of `executable`.
std::filesystem::path previous_executable_path(const std::filesystem::path& executable);

// Links the current `executable` to its previous path, replacing an older one there.
// Fails, with the system's reason, when the folder does not allow it.
Result<void> keep_previous_executable(const std::filesystem::path& executable);

// Renames the previous file back over `executable` (one step; the new file goes).
Result<void> restore_previous_executable(const std::filesystem::path& executable);

// Removes the previous file, if there is one. Never fails: a file that stays is only
// disk space.
void remove_previous_executable(const std::filesystem::path& executable) noexcept;

}  // namespace lumirel
