#pragma once
// Starting a verified release once before it is installed. A signed file can pass every
// check of its bytes and still not start on this computer: it may need a library, or a
// newer version of one, that this system lacks, and then the dynamic loader ends it
// (status 127) before its first line runs. Such a release must never replace a program
// that runs here.
//
// The trial runs the file in a child process with the one switch kPrintVersionSwitch,
// with which the program loads the libraries it would otherwise load only later (FFmpeg's,
// at the first track), prints its version and ends before it opens anything else. The
// loader resolves every library and, with LD_BIND_NOW set, every symbol before that, so
// a file that gets this far loads here. The child gets no input, no descriptor but its
// standard three, the environment the restart will give it (plus LD_BIND_NOW), a process
// group of its own and a bounded time. Its parent is a keeper process, a child
// subreaper: what the release starts stays beneath the keeper even where it moves to a
// group or a session of its own and its parent ends, and at the end of the trial the
// keeper kills the release's group and then every process left beneath it, so that
// nothing the release started outlives the trial.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "platform/net/https_client.h"
#include "platform/updater/semantic_version.h"

namespace lumirel {

// The switch with which the program prints its version and a line feed to standard
// output and ends with status 0, in every build, before it reads any other argument or
// touches any file.
inline constexpr std::string_view kPrintVersionSwitch = "--print-version";

// Long enough for a cold start of the program's libraries on a slow, busy machine, with
// every symbol bound at once; a program that prints a line and ends needs a fraction.
inline constexpr std::chrono::milliseconds kTrialStartLimit{10000};

// Runs the program open on `fd` (held without writers, runnable by its owner) as
// `program_name` with kPrintVersionSwitch and answers ok when it ended with status 0
// having printed exactly `offered` and a line feed. Fails with a text saying how it
// ended, and what it wrote to standard error, otherwise; a child still running after
// `limit`, or when `stop` says so (then the failure is kHttpsStopped), is killed. The
// wait ends as the child ends, whatever it started. Blocks up to `limit` and a moment;
// any thread.
Result<void> try_start_release(int fd, std::string_view program_name, const SemanticVersion& offered,
                               std::chrono::milliseconds limit = kTrialStartLimit, const StopCheck& stop = {});

// How the updater tries a release; tests put a stand-in in its place.
using TrialStart = std::function<Result<void>(int fd, const SemanticVersion& offered, const StopCheck& stop)>;

}  // namespace lumirel
