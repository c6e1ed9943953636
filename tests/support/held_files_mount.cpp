/*
 * Starts the Python FUSE script as a child process and talks to it only through files in a private
 * work folder: the script's "ready" file is what start() waits for, each line in its "held" file
 * counts one held read, and creating the "release" file lets held reads go. start() waits for
 * "ready" or for the child's end; the destructor releases, stops the child and lazily unmounts.
 */
#include "support/held_files_mount.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>
#include <thread>

#include <gtest/gtest.h>

// The process's own environment, handed to each spawned child.
extern char** environ;

namespace lumirel::testing_support {
namespace {

constexpr const char* kFileSystemScript = LUMIREL_SOURCE_DIR "/tests/support/held_files_fs.py";
// Debian's interpreter: python3-fusepy is installed for it, not for another python3 on PATH.
constexpr const char* kPython = "/usr/bin/python3";
constexpr auto kMountWait = std::chrono::seconds(30);
constexpr auto kEndWait = std::chrono::seconds(10);

// Polls every 20 ms with WNOHANG; a true result means the child was also reaped.
bool ended_within(pid_t pid, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

void unmount(const std::filesystem::path& mountpoint) {
  pid_t pid = -1;
  std::string mp = mountpoint.string();
  // -u unmounts and -z makes it lazy, so a mount still busy with an open file is detached at once
  // instead of refused.
  char* argv[] = {const_cast<char*>("fusermount"), const_cast<char*>("-u"), const_cast<char*>("-z"), mp.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Its standard error goes to /dev/null, so a folder that is not, or no longer, mounted adds no
  // noise to the test output.
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (posix_spawnp(&pid, "fusermount", &actions, nullptr, argv, environ) == 0) ::waitpid(pid, nullptr, 0);
  posix_spawn_file_actions_destroy(&actions);
}

}  // namespace

std::unique_ptr<HeldFilesMount> HeldFilesMount::start(const std::filesystem::path& source,
                                                      const HeldFilesOptions& options) {
  std::unique_ptr<HeldFilesMount> mount(new HeldFilesMount());
  std::random_device random;
  // The pid and a random number keep apart the folders of parallel test processes and of several
  // mounts in one process.
  mount->work_ = std::filesystem::temp_directory_path() / ("lumirel-held-" + std::to_string(::getpid()) + "-" +
                                                           std::to_string(random()));
  mount->mountpoint_ = mount->work_ / "mnt";
  std::error_code ec;
  std::filesystem::create_directories(mount->mountpoint_, ec);
  if (ec) {
    ADD_FAILURE() << "cannot make " << mount->mountpoint_ << ": " << ec.message();
    return nullptr;
  }
  const std::string ready = (mount->work_ / "ready").string();
  std::vector<std::string> args = {kPython, kFileSystemScript, source.string(), mount->mountpoint_.string(),
                                   "--release-file", (mount->work_ / "release").string(), "--ready-file", ready,
                                   "--held-log", (mount->work_ / "held").string()};
  // Each option becomes a flag pair, e.g. hold_after {"a.flac", 4096} gives "--hold-after
  // a.flac=4096" and hold_ranges {"a.flac", {0, 1024}} gives "--hold-range a.flac=0:1024".
  for (const auto& name : options.hold) args.insert(args.end(), {"--hold", name});
  for (const auto& [name, offset] : options.hold_after)
    args.insert(args.end(), {"--hold-after", name + "=" + std::to_string(offset)});
  for (const auto& [name, seconds] : options.slow_seconds)
    args.insert(args.end(), {"--slow", name + "=" + std::to_string(seconds)});
  for (const auto& [name, span] : options.hold_ranges)
    args.insert(args.end(), {"--hold-range", name + "=" + std::to_string(span.first) + ":" + std::to_string(span.second)});
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // posix_spawn returns the error number instead of setting errno, hence strerror(rc).
  if (int rc = posix_spawn(&mount->pid_, kPython, nullptr, nullptr, argv.data(), environ); rc != 0) {
    mount->pid_ = -1;
    ADD_FAILURE() << "cannot start " << kPython << ": " << std::strerror(rc);
    return nullptr;
  }
  const auto until = std::chrono::steady_clock::now() + kMountWait;
  while (!std::filesystem::exists(ready)) {
    if (::waitpid(mount->pid_, nullptr, WNOHANG) == mount->pid_) {
      // Already reaped by waitpid, so the destructor must not signal or wait on this pid again.
      mount->pid_ = -1;
      ADD_FAILURE() << "the held-files file system ended before it was mounted (are fuse3 and python3-fusepy "
                       "installed, is /dev/fuse there?)";
      return nullptr;
    }
    if (std::chrono::steady_clock::now() > until) {
      ADD_FAILURE() << "the held-files file system was not mounted within 30 s";
      return nullptr;  // the destructor ends it
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return mount;
}

void HeldFilesMount::release() {
  // Not through a stdio stream: while a stream's read sits in a held read, flushing every
  // stream holds the streams' list, and a stdio open would wait behind it.
  const int fd = ::open((work_ / "release").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
}

int HeldFilesMount::held_reads() const {
  // Not through a stdio stream either (see release()).
  const int fd = ::open((work_ / "held").c_str(), O_RDONLY | O_CLOEXEC);
  // No log yet means no read has been held.
  if (fd < 0) return 0;
  int lines = 0;
  char chunk[4096];
  // Counts newlines, one per held read, across chunks.
  for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;) lines += static_cast<int>(std::count(chunk, chunk + n, '\n'));
  ::close(fd);
  return lines;
}

bool HeldFilesMount::wait_held_reads(int count, std::chrono::milliseconds timeout) const {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (held_reads() < count) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

HeldFilesMount::~HeldFilesMount() {
  // Release comes first so held reads return, then SIGTERM, and SIGKILL only after ten seconds
  // without an end.
  if (pid_ > 0) {
    release();
    ::kill(pid_, SIGTERM);
    if (!ended_within(pid_, kEndWait)) {
      // Killed, the file system fails every read still waiting on it.
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  // Runs even when start failed and pid_ is -1; errors of the unmount and of the removal are
  // ignored.
  unmount(mountpoint_);
  std::error_code ec;
  std::filesystem::remove_all(work_, ec);
}

}  // namespace lumirel::testing_support
