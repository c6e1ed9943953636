#pragma once
// A new build of the program, written beside the running executable and put in its place
// only once it has been checked. The file is created exclusively (O_CREAT | O_EXCL) with
// mode 0600, so no other user can read, run or swap it while it is incomplete; install()
// makes it durable (fsync), executable (0755) and then renames it over the target in one
// step, and syncs the directory so that the rename survives a crash. Until install()
// succeeds the target is never touched, and the staged file is removed when this object
// goes, whatever failed.
//
// Threads: one thread at a time.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string_view>

#include "common/result.h"

namespace lumirel {

// The start of the failure text when the executable's folder refuses the new file (a
// package-managed install, a read-only medium).
inline constexpr std::string_view kFolderNotWritable = "Cannot write to the program's folder ";

class StagedExecutable {
 public:
  // Creates the staged file in the folder of `target`. Fails with kFolderNotWritable,
  // the folder and the system's reason when the folder refuses it.
  static Result<StagedExecutable> create(const std::filesystem::path& target);

  StagedExecutable(StagedExecutable&& other) noexcept;
  StagedExecutable& operator=(StagedExecutable&&) = delete;
  StagedExecutable(const StagedExecutable&) = delete;
  ~StagedExecutable();  // removes the staged file unless it was installed

  const std::filesystem::path& path() const { return path_; }
  // The staged file's descriptor, for reading it in place (-1 once installed).
  int descriptor() const noexcept { return fd_; }

  Result<void> write(std::span<const std::uint8_t> bytes);

  // Reads the staged file back from the start, as it is on disk, in pieces.
  Result<void> read_back(const std::function<void(std::span<const std::uint8_t>)>& piece);

  // fsync, chmod 0755, rename over the target, fsync the folder. After a failure the
  // target is unchanged (the rename is the one step that touches it).
  Result<void> install();

 private:
  StagedExecutable(std::filesystem::path target, std::filesystem::path path, int fd);
  void discard() noexcept;

  std::filesystem::path target_;
  std::filesystem::path path_;
  int fd_ = -1;
  bool installed_ = false;
};

}  // namespace lumirel
