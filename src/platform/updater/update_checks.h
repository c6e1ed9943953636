#pragma once
// What the updater checks before it replaces a file: that the file it would replace is
// this program's own and this user's, and that the verified download is a program for
// this computer that carries the version that was offered.

#include <sys/types.h>

#include <filesystem>

#include "common/result.h"
#include "platform/updater/elf_image.h"
#include "platform/updater/file_identity.h"
#include "platform/updater/semantic_version.h"

namespace lumirel {

// Whether the file open on `fd` is a program of `kind` whose version note says `version`.
bool carries_version_note(int fd, const ElfKind& kind, const SemanticVersion& version);

// Refuses, with a text naming the reason, when `effective_uid` is root (an update never
// runs with raised privileges), when `target` is not the file that `running_image` (the
// process's own, /proc/self/exe) opens, when it belongs to another user, or when it does
// not carry `current`'s version note (the process was started through another program,
// the dynamic loader say, whose file /proc/self/exe then names). Answers the identity
// of the file checked, which the install holds the target to until it replaces it.
Result<FileIdentity> check_update_target(const std::filesystem::path& target,
                                         const std::filesystem::path& running_image, uid_t effective_uid,
                                         const ElfKind& kind, const SemanticVersion& current);

// Refuses the verified file open on `fd` unless it is a program of `kind` whose version
// note says `offered`, and `offered` is newer than `current`.
Result<void> check_release_image(int fd, const ElfKind& kind, const SemanticVersion& offered,
                                 const SemanticVersion& current);

}  // namespace lumirel
