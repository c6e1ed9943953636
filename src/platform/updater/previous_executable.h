#pragma once
// The program's previous file, kept beside it while an update is started: the install
// hard-links the old executable to `.NAME.previous` before it renames the new one in,
// a restart whose exec fails puts that very file back, and the new program removes it
// once its window has been made. Until then the folder holds a program that is known to
// start.

#include <filesystem>
#include <mutex>
#include <optional>

#include "common/result.h"
#include "platform/updater/elf_image.h"
#include "platform/updater/file_identity.h"
#include "platform/updater/semantic_version.h"

namespace lumirel {

// `.NAME.previous` in the folder of `executable`.
std::filesystem::path previous_executable_path(const std::filesystem::path& executable);

// Links `executable` to its previous path, replacing an older one there, and answers
// the kept file's identity. Fails, with the system's reason, when the folder does not
// allow it, and when `executable` is no longer `expected` (the file the update checked)
// or is replaced while it is linked; nothing is kept then.
Result<FileIdentity> keep_previous_executable(const std::filesystem::path& executable, const FileIdentity& expected);

// Renames the previous file back over `executable` (one step; the new file goes), only
// when it is still the file `kept`: a previous file another run left, or one put there
// since, is never started in place of the program.
Result<void> restore_previous_executable(const std::filesystem::path& executable, const FileIdentity& kept);

// Removes the previous file, if there is one. Never fails: a file that stays is only
// disk space.
void remove_previous_executable(const std::filesystem::path& executable) noexcept;

// Removes the previous file once this program has started, but only when the process
// runs this program's own file, the one that carries `version`'s note: started through
// the dynamic loader, `executable` names the loader, and nothing beside it is ours.
void remove_previous_executable_once_started(const std::filesystem::path& executable, const SemanticVersion& version,
                                             const std::filesystem::path& running_image = "/proc/self/exe",
                                             const ElfKind& kind = this_program_elf_kind()) noexcept;

// What this run's update kept, if it installed one: the updater records it once the new
// program is in place, a restart that fails reads it. Thread-safe.
class KeptPrevious {
 public:
  void record(const FileIdentity& kept) {
    std::lock_guard lock(mutex_);
    kept_ = kept;
  }
  std::optional<FileIdentity> kept() const {
    std::lock_guard lock(mutex_);
    return kept_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<FileIdentity> kept_;
};

}  // namespace lumirel
