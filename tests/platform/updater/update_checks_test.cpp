// What the updater refuses before it replaces a file: another user's, root's or a foreign
// program file as the target, and a verified download that is not the offered release
// of this program for this computer.
#include "platform/updater/update_checks.h"

#include <elf.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/files/regular_file.h"
#include "support/elf_fixtures.h"
#include "support/minisign_cli.h"
#include "support/temp_dir.h"

namespace lumirel {
namespace {

namespace fs = std::filesystem;
using testing_support::ElfFixture;
using testing_support::make_elf_program;

// Unwraps the parse with value(), so every text handed in here must already be a valid version;
// both the offered and the current version in the cases go through it.
SemanticVersion checked_version(const char* text) { return parse_semantic_version(text).value(); }

// Builds an ELF fixture with every field left at its default but the version; passing nullopt
// gives a program with no version at all, which the checks report as carrying no version of this
// program.
std::string program_of_version(std::optional<std::string> text) {
  ElfFixture fixture;
  fixture.version = std::move(text);
  return make_elf_program(fixture);
}

TEST(UpdateChecksTest, AReleaseMustBeTheOfferedVersionOfThisProgramAndNewer) {
  ElfFixture foreign;
  // Picks whichever of aarch64 and x86_64 the running program is not, so the fixture is foreign on
  // either build machine; its version 1.0.1 matches the offer, leaving the processor as the only
  // difference.
  foreign.machine = this_program_elf_kind().machine == EM_AARCH64 ? EM_X86_64 : EM_AARCH64;
  foreign.version = "1.0.1";
  struct Case {
    const char* name;
    std::string bytes;
    const char* offered;
    std::string error;  // empty: accepted
  };
  // Every case is checked against current version 1.0.0. For example, offered 1.0.0 with a 1.0.0
  // file passes the offered-version test but fails "newer than". In the control-character case,
  // bytes outside printable text are shown as backslash-x and two hex digits: ESC as \x1b, CR as
  // \x0d, 0xff as \xff, while "[2K" stays as written.
  const Case cases[] = {
      {"the offered newer release", program_of_version("1.0.1"), "1.0.1", ""},
      {"an older release offered as newer", program_of_version("0.9.0"), "9.9.9",
       "the new file is version 0.9.0, not the offered 9.9.9"},
      {"the running release offered again", program_of_version("1.0.0"), "1.0.0",
       "the new file is version 1.0.0, not newer than 1.0.0"},
      {"a note that is no version", program_of_version("neu"), "1.0.1",
       "the new file's version \"neu\" is not a version: "},
      // What reaches a terminal or the page cannot rewrite a line or break the answer.
      {"a version with control characters", program_of_version("1.0.1\x1b[2K\r\xff"), "1.0.1",
       "the new file's version \"1.0.1\\x1b[2K\\x0d\\xff\" is not a version: "
       "invalid version \"1.0.1\\x1b[2K\\x0d\\xff\": "},
      {"a release for another processor", make_elf_program(foreign), "1.0.1",
       "the new file is not this program for this computer: the file is for another processor"},
      {"a release without a version", program_of_version(std::nullopt), "1.0.1",
       "the new file is not this program for this computer: the file carries no version of this program"},
  };
  // One directory serves all cases; each case writes its bytes to the same "release" path and
  // opens it afresh.
  testing_support::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir.file("release");
    testing_support::write_file(path, c.bytes);
    // The release check works on an open descriptor, not a path. An ASSERT here returns from the
    // whole test body, not just from this case.
    auto fd = open_regular_file(path);
    ASSERT_TRUE(fd.ok()) << fd.error();
    // The kind comes from the running program, so the default fixture machine must match it for
    // the accepted case to pass.
    auto checked = check_release_image(fd->get(), this_program_elf_kind(), checked_version(c.offered), checked_version("1.0.0"));
    if (c.error.empty()) {
      EXPECT_TRUE(checked.ok()) << checked.error();
    } else {
      ASSERT_FALSE(checked.ok());
      // Only the first c.error.size() characters are compared, so the parser's own reason after
      // the trailing ": " may read anything.
      EXPECT_EQ(checked.error().substr(0, c.error.size()), c.error) << checked.error();
    }
  }
}

TEST(UpdateChecksTest, TheTargetMustBeTheRunningProgramsOwnFileAndThisUsersWithoutRoot) {
  testing_support::TempDir dir;
  const auto program = dir.file("orvanta-lumirel");
  testing_support::write_file(program, program_of_version("1.0.0"));
  // The returned uid now owns the file. The expected messages are built from it, and user + 1
  // serves as some other user.
  const uid_t user = testing_support::owned_by_a_plain_user(program);
  const auto copy = dir.file("copy");
  // Same bytes and version as the program, but a separate file, so only the file's identity tells
  // it apart from the running one.
  testing_support::write_file(copy, program_of_version("1.0.0"));
  // What /proc/self/exe names when the program was started as `ld.so ./orvanta-lumirel`.
  const auto loader = dir.file("ld-linux.so.2");
  // The loader has no version but belongs to the plain user, so the ownership test passes and the
  // version test produces the error.
  testing_support::write_file(loader, program_of_version(std::nullopt));
  testing_support::owned_by_a_plain_user(loader);
  const auto kind = this_program_elf_kind();
  const auto current = checked_version("1.0.0");

  struct Case {
    const char* name;
    fs::path target;
    fs::path running;
    uid_t uid;
    std::string error;  // empty: accepted
  };
  // Root is refused whatever the file is. The missing-target case ends with the system's reason
  // text for a file that does not exist.
  const Case cases[] = {
      {"this user's own program", program, program, user, ""},
      {"run as root", program, program, 0,
       "the program runs as root, and it never updates itself with raised privileges"},
      {"another user's file", program, program, user + 1,
       "the program's file " + program.string() + " belongs to user " + std::to_string(user) +
           ", not to the user running it (" + std::to_string(user + 1) +
           "); a package-managed install is updated through its package"},
      {"a file that is not the one running", program, copy, user,
       "the program's file " + program.string() + " is not the file this program runs from"},
      {"started through the dynamic loader", loader, loader, user,
       "the program's file " + loader.string() +
           " is not this program's version (started through another program, such as the dynamic loader?)"},
      {"a program that is gone", dir.file("gone"), program, user,
       "cannot read the program's file " + dir.file("gone").string() + ": No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Arguments in order: the file to replace, what the process runs from, the effective uid, this
    // program's ELF kind, and the current version.
    auto checked = check_update_target(c.target, c.running, c.uid, kind, current);
    if (c.error.empty()) {
      EXPECT_TRUE(checked.ok()) << checked.error();
    } else {
      ASSERT_FALSE(checked.ok());
      // Whole-message equality here, unlike the release cases, which compare only a prefix.
      EXPECT_EQ(checked.error(), c.error);
    }
  }
}

}  // namespace
}  // namespace lumirel
