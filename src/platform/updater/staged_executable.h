#pragma once
// A new build of the program, written beside the running executable and put in its place
// only once it has been checked. Where the file system allows it the file is created
// without a name (O_TMPFILE), so however the process ends before install() (a window
// closed mid-download, a crash, a kill) nothing is left behind; elsewhere it gets a
// random name, created exclusively. Either way its mode is 0600, so no other user can
// read, run or swap it while it is incomplete. install() makes it durable (fsync), gives
// it the permission bits of the file it replaces, links it under a random name if it has
// none and renames it over the target in one step, provided that name still names the
// file it holds, then syncs the directory so that the rename survives a crash. Until
// install() succeeds the target is never touched, and a named staged file is removed
// when this object goes, whatever failed.
//
// Staged files left by an earlier run that ended before its destructor ran
// (".{program}.update-{16 hex digits}" beside the program) are removed when a new one is
// created: regular files of this user only, never through a symbolic link, and never one
// that a live staging still holds (each holds an exclusive flock on its file). A name is
// only ever removed as the file that was checked: it is moved into a folder of its own
// (".{program}.removing-{16 hex digits}", mode 0700, gone again at once), compared there
// and removed, or put back when another file had taken the name meanwhile.
//
// Threads: one thread at a time.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/result.h"
#include "platform/files/regular_file.h"
#include "platform/updater/file_identity.h"

namespace lumirel {

// The start of the failure text when the executable's folder refuses the new file (a
// package-managed install, a read-only medium).
inline constexpr std::string_view kFolderNotWritable = "Cannot write to the program's folder ";

class StagedExecutable {
 public:
  enum class Naming {
    unnamed_where_possible,  // O_TMPFILE; a name only where the file system refuses it
    named,                   // always a name from the start (file systems without O_TMPFILE)
  };

  // Removes the leftovers (see above), then creates the staged file in the folder of
  // `target`. Fails with kFolderNotWritable, the folder and the system's reason when the
  // folder refuses it.
  static Result<StagedExecutable> create(const std::filesystem::path& target,
                                         Naming naming = Naming::unnamed_where_possible);

  StagedExecutable(StagedExecutable&& other) noexcept;
  StagedExecutable& operator=(StagedExecutable&&) = delete;
  StagedExecutable(const StagedExecutable&) = delete;
  ~StagedExecutable();  // removes a named staged file unless it was installed

  // The staged file's path; empty while it has no name.
  std::filesystem::path path() const;
  // The staged file's descriptor, for reading it in place before install().
  int descriptor() const noexcept { return file_.get(); }

  Result<void> write(std::span<const std::uint8_t> bytes);

  // Ends the writing: from now on the file is held only through a read-only descriptor
  // (a file still open for writing cannot be run) and may be run by its owner alone, so
  // that it can be tried before install(). write() fails after it.
  Result<void> finish_writing();

  // Reads the staged file back from the start, as it is on disk, in pieces.
  Result<void> read_back(const std::function<void(std::span<const std::uint8_t>)>& piece);

  // fsync, the target's permission bits (0755 when there is no target yet), a name if
  // it has none, rename over the target, fsync the folder. Just before the rename, the
  // staged name must still be the file held, and with `expected_target` the target must
  // still be that file. After a failure the target is unchanged (the rename is the one
  // step that touches it).
  Result<void> install(const std::optional<FileIdentity>& expected_target = std::nullopt);

 private:
  StagedExecutable(std::filesystem::path target, FileDescriptor folder, std::string name, FileDescriptor file);
  Result<void> link_under_random_name();
  void discard() noexcept;

  std::filesystem::path target_;
  FileDescriptor folder_;  // the target's folder; every name below is relative to it
  std::string name_;       // the staged file's name in the folder; empty while unnamed
  FileDescriptor file_;
  bool writing_ = true;
  bool installed_ = false;
};

}  // namespace lumirel
