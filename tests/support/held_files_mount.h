#pragma once
// A folder mounted through the tests' own file system (held_files_fs.py beside this
// file): it mirrors a source folder, and the files named here read as a bad disk does,
// their reads held until release() (a share whose server is gone) or slow (a NAS over a
// slow line). Dropping the mount releases every held read, ends the file system and
// removes the mount; should the file system not end, it is killed, which fails every
// read still waiting on it, so no thread of the test stays blocked in the kernel.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace lumirel::testing_support {

struct HeldFilesOptions {
  std::vector<std::string> hold;                     // every read waits for release()
  std::map<std::string, std::uint64_t> hold_after;   // reads from this byte on wait
  std::map<std::string, double> slow_seconds;        // every read takes this long first
  // Reads touching bytes [first, second) wait: the file's head and tail read as an
  // open reads them, and its reads stall once playing gets that far.
  std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> hold_ranges = {};
};

class HeldFilesMount {
 public:
  // Mounts `source` at a fresh folder; a failure is reported as a test failure (FUSE is
  // installed by scripts/setup.sh, so a missing one is a broken machine, not a skip).
  static std::unique_ptr<HeldFilesMount> start(const std::filesystem::path& source, const HeldFilesOptions& options);
  ~HeldFilesMount();
  HeldFilesMount(const HeldFilesMount&) = delete;
  HeldFilesMount& operator=(const HeldFilesMount&) = delete;

  // Where the mirror is: `mountpoint() / "name.flac"`.
  const std::filesystem::path& mountpoint() const { return mountpoint_; }
  // Held reads, and every later read, go through from now on.
  void release();
  // How many reads have begun to wait for release() so far.
  int held_reads() const;
  // Waits (real time) until at least `count` reads wait; false at the timeout.
  bool wait_held_reads(int count, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

 private:
  HeldFilesMount() = default;
  std::filesystem::path work_;  // holds the mount point and the control files
  std::filesystem::path mountpoint_;
  pid_t pid_ = -1;
};

}  // namespace lumirel::testing_support
