#pragma once
// A thread whose stack size the caller sets (std::thread cannot), started and joined
// in one call: the caller waits while it runs.

#include <cstddef>
#include <functional>
#include <string>

#include "common/result.h"

namespace lumirel {

// Runs `body` on a new thread named `name` (Linux keeps 15 bytes) with a stack of
// `stack_bytes`, and returns once it has ended. Anything the body throws is caught and
// printed as "[<name>] unhandled: <what>". Fails with the system's reason (strerror
// text) when the thread cannot be created; the body has then not run.
Result<void> run_on_sized_thread(const std::string& name, std::size_t stack_bytes, std::function<void()> body);

}  // namespace lumirel
