#include "platform/updater/staged_executable.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include "support/minisign_cli.h"
#include "support/temp_dir.h"

namespace lumirel {
namespace {

namespace fs = std::filesystem;
using testing_support::bytes_of;
using testing_support::has_unnamed_files;
using testing_support::mode_of;
using testing_support::names_in;
using testing_support::read_file;
using testing_support::write_file;

class StagedExecutableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    target_ = dir_.file("orvanta-lumirel");
    write_file(target_, "old build");
    fs::permissions(target_, fs::perms(0750));
  }
  testing_support::TempDir dir_;
  fs::path target_;
};

TEST_F(StagedExecutableTest, InstallPutsTheCheckedBytesInPlaceWithTheOldPermissionBits) {
  for (const auto naming : {StagedExecutable::Naming::unnamed_where_possible, StagedExecutable::Naming::named}) {
    const bool named = naming == StagedExecutable::Naming::named || !has_unnamed_files(dir_.path());
    SCOPED_TRACE(named ? "named" : "unnamed");
    write_file(target_, "old build");
    auto staged = StagedExecutable::create(target_, naming);
    ASSERT_TRUE(staged.ok()) << staged.error();
    if (named) {
      EXPECT_EQ(staged->path().parent_path(), dir_.path());
      EXPECT_EQ(mode_of(staged->path()), 0600u);  // nobody else may read or run it while it grows
    } else {
      EXPECT_TRUE(staged->path().empty());
    }

    std::string content;
    for (int i = 0; i < 200000; ++i) content += static_cast<char>(i * 31);
    ASSERT_TRUE(staged->write(bytes_of(content.substr(0, 5))).ok());
    ASSERT_TRUE(staged->write(bytes_of(content.substr(5))).ok());
    std::string back;
    ASSERT_TRUE(staged->read_back([&](std::span<const std::uint8_t> p) { back.append(p.begin(), p.end()); }).ok());
    EXPECT_EQ(back, content);
    EXPECT_EQ(read_file(target_), "old build");  // nothing touched before install
    // Unnamed, the unverified file is visible under no name at all.
    EXPECT_EQ(names_in(dir_.path()).size(), named ? 2u : 1u);

    auto installed = staged->install();
    ASSERT_TRUE(installed.ok()) << installed.error();
    EXPECT_EQ(read_file(target_), content);
    EXPECT_EQ(mode_of(target_), 0750u);
    EXPECT_EQ(names_in(dir_.path()), std::vector<std::string>{"orvanta-lumirel"});
  }
}

// Once written, the file is held without a writer, so that it can be run for a trial
// (a file open for writing cannot be), and installs only over the file that was checked.
TEST_F(StagedExecutableTest, AFinishedFileCanBeRunAndInstallsOnlyOverTheCheckedTarget) {
  for (const auto naming : {StagedExecutable::Naming::unnamed_where_possible, StagedExecutable::Naming::named}) {
    SCOPED_TRACE(naming == StagedExecutable::Naming::named ? "named" : "where possible unnamed");
    write_file(target_, "old build");
    const auto checked = identity_of(target_).value();
    auto staged = StagedExecutable::create(target_, naming);
    ASSERT_TRUE(staged.ok()) << staged.error();
    ASSERT_TRUE(staged->write(bytes_of("#!/bin/true\n")).ok());
    ASSERT_TRUE(staged->finish_writing().ok());
    EXPECT_FALSE(staged->write(bytes_of("more")).ok());
    EXPECT_EQ(::fcntl(staged->descriptor(), F_GETFL) & O_ACCMODE, O_RDONLY);
    struct stat facts {};
    ASSERT_EQ(::fstat(staged->descriptor(), &facts), 0);
    EXPECT_EQ(facts.st_mode & 07777, 0700u);
    std::string back;
    ASSERT_TRUE(staged->read_back([&](std::span<const std::uint8_t> p) { back.append(p.begin(), p.end()); }).ok());
    EXPECT_EQ(back, "#!/bin/true\n");

    // Another file put in the target's place since it was checked.
    write_file(dir_.file("other"), "another build");
    fs::permissions(dir_.file("other"), fs::perms(0750));
    fs::rename(dir_.file("other"), target_);
    auto refused = staged->install(checked);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "the program's file " + target_.string() + " was replaced during the update");
    EXPECT_EQ(read_file(target_), "another build");

    auto installed = staged->install(identity_of(target_).value());
    ASSERT_TRUE(installed.ok()) << installed.error();
    EXPECT_EQ(read_file(target_), "#!/bin/true\n");
    EXPECT_EQ(mode_of(target_), 0750u);
    EXPECT_EQ(names_in(dir_.path()), std::vector<std::string>{"orvanta-lumirel"});
  }
}

TEST_F(StagedExecutableTest, AStagedFileThatIsNotInstalledIsRemoved) {
  {
    auto first = StagedExecutable::create(target_, StagedExecutable::Naming::named);
    auto second = StagedExecutable::create(target_, StagedExecutable::Naming::named);  // names never clash
    auto unnamed = StagedExecutable::create(target_);
    ASSERT_TRUE(first.ok() && second.ok() && unnamed.ok());
    EXPECT_NE(first->path(), second->path());
    ASSERT_TRUE(first->write(bytes_of("half a program")).ok());
    ASSERT_TRUE(unnamed->write(bytes_of("half a program")).ok());
    auto moved = std::move(*first);
    EXPECT_EQ(names_in(dir_.path()).size(), has_unnamed_files(dir_.path()) ? 3u : 4u);
  }
  EXPECT_EQ(names_in(dir_.path()), std::vector<std::string>{"orvanta-lumirel"});
  EXPECT_EQ(read_file(target_), "old build");
}

// What a run that ended before its destructor left (an earlier build staged under a
// name), and what only looks like it.
TEST_F(StagedExecutableTest, CreateRemovesOnlyThisProgramsOwnLeftoverFiles) {
  const std::string prefix = ".orvanta-lumirel.update-";
  // One that a staging of a running program still holds.
  auto live = StagedExecutable::create(target_, StagedExecutable::Naming::named);
  ASSERT_TRUE(live.ok()) << live.error();
  const testing_support::TempDir elsewhere;
  const auto outside = elsewhere.file("precious");
  write_file(outside, "not ours to remove");
  write_file(dir_.file(prefix + "0123456789abcdef"), "half a program");
  write_file(dir_.file(prefix + "fedcba9876543210"), "");
  std::vector<std::string> kept = {
      prefix + "0123456789abcde",   // too short
      prefix + "0123456789abcdeg",  // not hex
      prefix + "0123456789ABCDEF",  // not as this program writes it
      ".other-program.update-0123456789abcdef",
      prefix + "1111111111111111",  // a symbolic link: neither followed nor removed
      prefix + "2222222222222222",  // a folder
      prefix + "3333333333333333",  // a FIFO: must not block the look
      live->path().filename().string(),
  };
  for (std::size_t i = 0; i < 4; ++i) write_file(dir_.file(kept[i]), "x");
  fs::create_symlink(outside, dir_.file(kept[4]));
  fs::create_directory(dir_.file(kept[5]));
  ASSERT_EQ(::mkfifo(dir_.file(kept[6]).c_str(), 0600), 0);
  if (::geteuid() == 0) {  // another user's file (only root can make one)
    kept.push_back(prefix + "4444444444444444");
    write_file(dir_.file(kept.back()), "x");
    ASSERT_EQ(::chown(dir_.file(kept.back()).c_str(), 65534, 65534), 0);
  }
  auto staged = StagedExecutable::create(target_);
  ASSERT_TRUE(staged.ok()) << staged.error();
  kept.push_back("orvanta-lumirel");
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(names_in(dir_.path()), kept);
  EXPECT_EQ(read_file(outside), "not ours to remove");
}

// Without O_TMPFILE the staged file has its name from the start, and anyone who may write
// the folder can give that name to another file before the rename.
TEST_F(StagedExecutableTest, ANamedStagedFileReplacedUnderItsNameIsNeitherInstalledNorRemoved) {
  const auto checked = identity_of(target_).value();
  {
    auto staged = StagedExecutable::create(target_, StagedExecutable::Naming::named);
    ASSERT_TRUE(staged.ok()) << staged.error();
    ASSERT_TRUE(staged->write(bytes_of("verified build")).ok());
    ASSERT_TRUE(staged->finish_writing().ok());
    const auto name = staged->path();
    write_file(dir_.file("unverified"), "unverified build");
    fs::rename(dir_.file("unverified"), name);

    auto refused = staged->install(checked);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "the new program file " + name.string() + " was replaced before it could be put in place");
    EXPECT_EQ(read_file(target_), "old build");
    EXPECT_EQ(read_file(name), "unverified build");
  }
  // Nor does the staging, as it ends, remove the file that took its name.
  EXPECT_EQ(names_in(dir_.path()).size(), 2u);
  EXPECT_EQ(read_file(target_), "old build");
}

// The leftover sweep while another process swaps a leftover's name with another file of
// this user, one that a live staging holds: however the swaps fall, that file stays.
TEST_F(StagedExecutableTest, TheLeftoverSweepRemovesOnlyTheFileItChecked) {
  const auto leftover = dir_.file(".orvanta-lumirel.update-0123456789abcdef");
  const auto held = dir_.file("held");
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    write_file(leftover, "leftover");
    write_file(held, "held by a live staging");
    FileDescriptor lock(::open(held.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(::flock(lock.get(), LOCK_EX | LOCK_NB), 0);
    if (::renameat2(AT_FDCWD, leftover.c_str(), AT_FDCWD, held.c_str(), RENAME_EXCHANGE) != 0) {
      GTEST_SKIP() << "the file system cannot exchange names: " << std::strerror(errno);
    }
    std::atomic<bool> done{false};
    std::thread swapper([&] {
      while (!done.load()) ::renameat2(AT_FDCWD, leftover.c_str(), AT_FDCWD, held.c_str(), RENAME_EXCHANGE);
    });
    auto staged = StagedExecutable::create(target_);
    done.store(true);
    swapper.join();
    ASSERT_TRUE(staged.ok()) << staged.error();

    std::vector<std::string> contents;
    for (const auto& name : {leftover, held})
      if (fs::exists(name)) contents.push_back(read_file(name));
    EXPECT_NE(std::find(contents.begin(), contents.end(), "held by a live staging"), contents.end());
    for (const auto& name : names_in(dir_.path())) EXPECT_FALSE(name.starts_with(".orvanta-lumirel.removing-"));
    if (testing::Test::HasFailure()) break;
    fs::remove(leftover);
  }
}

TEST_F(StagedExecutableTest, AMissingFolderFailsWithItsName) {
  auto staged = StagedExecutable::create(dir_.file("gone") / "orvanta-lumirel");
  ASSERT_FALSE(staged.ok());
  EXPECT_EQ(staged.error(), std::string(kFolderNotWritable) + dir_.file("gone").string() + ": No such file or directory");
}

}  // namespace
}  // namespace lumirel
