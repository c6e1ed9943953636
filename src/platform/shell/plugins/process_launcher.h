#pragma once
// Starts a program by its argument vector, never through a shell, and lets it run on
// its own: the caller neither waits for it nor reaps it.

#include <functional>
#include <string>
#include <vector>

#include "common/result.h"

namespace lumirel::shell {

// argv[0] is looked up in PATH. Fails with the system's reason when it cannot start.
using ProcessLauncher = std::function<Result<void>(const std::vector<std::string>& argv)>;

Result<void> launch_detached(const std::vector<std::string>& argv);

}  // namespace lumirel::shell
