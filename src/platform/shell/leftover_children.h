#pragma once
// A window's helper processes (WebKit's web and network processes) outlive it for a
// moment: they end once they see the program's connections close, the network process
// only after it has written the page's local storage. The next window must not read
// that storage before then.
//
// A restart replaces the program in place (execv keeps the process and its children),
// so the helpers of the earlier image are still this process's children and are reaped.
// After a normal end they are nobody's children the next start could wait for: the
// ending program names them in a file beside the page's data, and the next start waits
// until each of them has ended.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace lumirel::shell {

// Reaps this process's children whose process name starts with `name_prefix` (the
// earlier image's helpers), waiting at most `limit` until each has ended. Every other
// child is left alone, neither waited for nor reaped: a program started by
// `sh -c 'sleep 100 & exec orvanta-lumirel'` inherits the shell's children. True when
// none of them is left (at once where there are none); false when some still run at the
// limit. Call before anything of this image starts a child of its own.
bool wait_for_leftover_children(const std::string& name_prefix, std::chrono::milliseconds limit);

// One running process, told apart from a later one with the same pid by its start time
// (clock ticks since boot, as /proc has it).
struct HelperProcess {
  pid_t pid = 0;
  unsigned long long start_time = 0;
  friend bool operator==(const HelperProcess&, const HelperProcess&) = default;
};

// The running children of `parent` whose process name starts with `name_prefix`.
std::vector<HelperProcess> running_children(pid_t parent, const std::string& name_prefix);

// Writes `helpers` to `path` (replacing it whole), or removes `path` when there are none.
void record_helpers(const std::string& path, const std::vector<HelperProcess>& helpers);

// Waits at most `limit` until every process recorded at `path` has ended (a zombie has
// ended; so has a pid that now belongs to a process started at another time), then
// removes the file. True when none of them still runs, at once when there is no file.
// `on_wait` is called once, before the first pause, when some of them still run.
bool wait_for_recorded_helpers(const std::string& path, std::chrono::milliseconds limit,
                               const std::function<void()>& on_wait = {});

}  // namespace lumirel::shell
