#pragma once
// A restart replaces the program in place (execv keeps the process and its children), so
// the helper processes of the earlier image's web view are still this process's
// children when the new image starts. They end once they see the old image's
// connections close, the network process only after it has written the page's local
// storage. The new window must not read that storage before then.

#include <chrono>

namespace lumirel::shell {

// Reaps this process's children until none is left, waiting at most `limit`. True when
// none is left (at once for a process that started no children); false when some still
// run at the limit. Call before anything of this image starts a child of its own.
bool wait_for_leftover_children(std::chrono::milliseconds limit);

}  // namespace lumirel::shell
