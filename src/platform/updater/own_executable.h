#pragma once
// The program's own executable: where it is, read once at start, and starting it anew
// after an update has replaced it.

#include <filesystem>
#include <string>
#include <vector>

#include "common/result.h"

namespace lumirel {

// The running executable's path from /proc/self/exe. Read it at start: once an update
// has renamed a new file over it, the link names the replaced file "(deleted)", and this
// fails.
Result<std::filesystem::path> read_own_executable_path();

// Replaces this process with the program at `path`, with `arguments` after its name
// (a released program passes none) and the same environment. Returns only when that
// fails. The caller has already ended everything that must end cleanly (the window, the
// web view's storage) and flushed its output; descriptors opened without close-on-exec
// are inherited.
Result<void> restart_executable(const std::filesystem::path& path, const std::vector<std::string>& arguments = {});

}  // namespace lumirel
