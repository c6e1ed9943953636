/*
 * Guards an in-place self-update with two sets of checks on files the updater holds open.
 * check_update_target confirms that the path to be replaced is the regular file the running
 * process executes, that it is owned by the unprivileged user running it, and that it carries the
 * current version. check_release_image confirms that a downloaded file is an executable of the
 * expected kind whose embedded version equals the offered one and exceeds the current one. Both
 * read the version through read_executable_version and parse_semantic_version, and each refusal is
 * a text naming the file and the cause.
 */
#include "platform/updater/update_checks.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/files/regular_file.h"
#include "platform/updater/printable_text.h"

namespace lumirel {
namespace {

// Callers pass errno straight into this after the failed call, before any other call can change
// it.
std::string reason(int error) { return std::strerror(error); }

}  // namespace

// Any failure to read or parse the note gives false, not an error, so a missing note and a
// different version look the same to the caller.
bool carries_version_note(int fd, const ElfKind& kind, const SemanticVersion& version) {
  auto text = read_executable_version(fd, kind);
  if (!text) return false;
  auto parsed = parse_semantic_version(*text);
  return parsed && *parsed == version;
}

Result<FileIdentity> check_update_target(const std::filesystem::path& target,
                                         const std::filesystem::path& running_image, uid_t effective_uid,
                                         const ElfKind& kind, const SemanticVersion& current) {
  // The root check comes before any file is opened, so a privileged process stops here whatever
  // the paths are.
  if (effective_uid == 0) {
    return fail("the program runs as root, and it never updates itself with raised privileges");
  }
  // The running image is opened and read with fstat, while the target is read with lstat: a
  // symbolic link at the target path fails S_ISREG, so the path itself must be the running file,
  // not a link to it.
  auto running = open_regular_file(running_image);
  if (!running) return fail("cannot open the running program's file " + running_image.string() + ": " + running.error());
  struct stat running_facts {};
  if (::fstat(running->get(), &running_facts) != 0) {
    return fail("cannot read the running program's file: " + reason(errno));
  }
  struct stat target_facts {};
  if (::lstat(target.c_str(), &target_facts) != 0) {
    return fail("cannot read the program's file " + target.string() + ": " + reason(errno));
  }
  // Device and inode together name one file, so a byte-identical copy at the target path still has
  // another inode and is refused.
  if (!S_ISREG(target_facts.st_mode) || target_facts.st_dev != running_facts.st_dev ||
      target_facts.st_ino != running_facts.st_ino) {
    return fail("the program's file " + target.string() + " is not the file this program runs from");
  }
  // Ownership is compared with the effective uid, the same one that the root check above rejected
  // when it was 0.
  if (target_facts.st_uid != effective_uid) {
    return fail("the program's file " + target.string() + " belongs to user " + std::to_string(target_facts.st_uid) +
                ", not to the user running it (" + std::to_string(effective_uid) +
                "); a package-managed install is updated through its package");
  }
  // Started as `ld.so ./orvanta-lumirel`, the process's own file is the loader, which
  // carries no version of this program.
  if (!carries_version_note(running->get(), kind, current)) {
    return fail("the program's file " + target.string() +
                " is not this program's version (started through another program, such as the dynamic loader?)");
  }
  // By the identity check above, this is also the running file's device and inode.
  return FileIdentity{target_facts.st_dev, target_facts.st_ino};
}

// The checks run in a fixed order: a readable note, a parseable version, equal to the offered one,
// and newer than the current one.
Result<void> check_release_image(int fd, const ElfKind& kind, const SemanticVersion& offered,
                                 const SemanticVersion& current) {
  auto text = read_executable_version(fd, kind);
  if (!text) return fail("the new file is not this program for this computer: " + text.error());
  auto version = parse_semantic_version(*text);
  if (!version) {
    // printable_text is applied because this text comes from the downloaded file's bytes.
    return fail("the new file's version \"" + printable_text(*text) + "\" is not a version: " + version.error());
  }
  if (*version != offered) {
    return fail("the new file is version " + to_string(*version) + ", not the offered " + to_string(offered));
  }
  // Written as !(a > b), so an equal version is refused too: offered 1.4.0 with current 1.4.0
  // fails here.
  if (!(*version > current)) {
    return fail("the new file is version " + to_string(*version) + ", not newer than " + to_string(current));
  }
  return ok();
}

}  // namespace lumirel
