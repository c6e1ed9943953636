// The previous file an update keeps: kept only while the program's file is the one the
// update checked, put back only when it is still the very file this run kept, and
// removed at start only by this program itself.
#include "platform/updater/previous_executable.h"

#include <gtest/gtest.h>

#include "support/elf_fixtures.h"
#include "support/minisign_cli.h"
#include "support/temp_dir.h"

namespace lumirel {
namespace {

namespace fs = std::filesystem;
using testing_support::names_in;
using testing_support::read_file;
using testing_support::write_file;

// Each test gets a fresh directory holding a 1.0.0 program and the name its previous file uses.
class PreviousExecutableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    program_ = dir_.file("orvanta-lumirel");
    previous_ = dir_.file(".orvanta-lumirel.previous");
    write_file(program_, "release 1.0.0");
  }
  // A file put under `path` in one step, as an installer or another run would.
  void put(const fs::path& path, const std::string& bytes) {
    // rename puts a different file under the name, unlike writing in place, so an identity taken
    // before no longer matches it.
    write_file(dir_.file("incoming"), bytes);
    fs::rename(dir_.file("incoming"), path);
  }
  testing_support::TempDir dir_;
  fs::path program_, previous_;
};

TEST_F(PreviousExecutableTest, KeepsTheProgramOnlyWhileItIsTheFileChecked) {
  // The identity is taken before keeping, as when the update checks the file.
  const auto checked = identity_of(program_).value();
  // A stale previous file is replaced by the current program.
  write_file(previous_, "left by an earlier update");
  auto kept = keep_previous_executable(program_, checked);
  ASSERT_TRUE(kept.ok()) << kept.error();
  EXPECT_EQ(*kept, checked);
  EXPECT_EQ(read_file(previous_), "release 1.0.0");

  fs::remove(previous_);
  // The program is swapped between the check and the keep.
  put(program_, "put there during the download");
  auto refused = keep_previous_executable(program_, checked);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "the program's file " + program_.string() + " was replaced during the update");
  // The refusal leaves no previous file behind, and no other file either.
  EXPECT_EQ(names_in(dir_.path()), std::vector<std::string>{"orvanta-lumirel"});
}

TEST_F(PreviousExecutableTest, PutsBackOnlyTheFileThisRunKept) {
  struct Case {
    const char* name;
    std::optional<std::string> previous_after_keep;  // put in the kept file's place; none: kept as is
    bool remove_previous = false;
    std::string error;  // empty: restored
  };
  const Case cases[] = {
      {"the kept file", std::nullopt, false, ""},
      {"another file under its name", std::string("planted"), false,
       "cannot put the previous program back: " + previous_.string() + " is not the file this update kept"},
      {"no previous file", std::nullopt, true,
       "cannot put the previous program back: cannot read " + previous_.string() + ": No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts over: keep 1.0.0, then install 1.0.1 over the program.
    put(program_, "release 1.0.0");
    auto kept = keep_previous_executable(program_, identity_of(program_).value());
    ASSERT_TRUE(kept.ok()) << kept.error();
    put(program_, "release 1.0.1");
    if (c.previous_after_keep) put(previous_, *c.previous_after_keep);
    if (c.remove_previous) fs::remove(previous_);

    // Restoring needs the identity returned by keep, so a file planted under the previous name is
    // refused.
    auto restored = restore_previous_executable(program_, *kept);
    if (c.error.empty()) {
      ASSERT_TRUE(restored.ok()) << restored.error();
      EXPECT_EQ(read_file(program_), "release 1.0.0");
      EXPECT_EQ(names_in(dir_.path()), std::vector<std::string>{"orvanta-lumirel"});
    } else {
      ASSERT_FALSE(restored.ok());
      EXPECT_EQ(restored.error(), c.error);
      // A refused restore leaves the installed 1.0.1 in place.
      EXPECT_EQ(read_file(program_), "release 1.0.1");
    }
    // Cleared so that the next case starts without a previous file.
    fs::remove(previous_);
  }
}

TEST_F(PreviousExecutableTest, OnlyThisProgramRemovesItsPreviousFileAtStart) {
  testing_support::ElfFixture unversioned;
  unversioned.version = std::nullopt;
  testing_support::ElfFixture older;
  older.version = "0.9.0";
  struct Case {
    const char* name;
    std::string running;
    bool removed;
  };
  // Only the default fixture, a versioned program of version 1.0.0, counts as this program's file.
  const Case cases[] = {
      {"this program's file", testing_support::make_elf_program({}), true},
      {"the dynamic loader's file", testing_support::make_elf_program(unversioned), false},
      {"another version's file", testing_support::make_elf_program(older), false},
      {"no program at all", "#!/bin/sh\n", false},
  };
  const auto running = dir_.file("running");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(previous_, "release 0.9.0");
    write_file(running, c.running);
    // The `running` path stands for the file the process runs from, and its version is compared
    // with 1.0.0.
    remove_previous_executable_once_started(program_, parse_semantic_version("1.0.0").value(), running);
    EXPECT_EQ(fs::exists(previous_), !c.removed);
  }
}

}  // namespace
}  // namespace lumirel
