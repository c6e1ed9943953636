#include "platform/updater/staged_executable.h"

#include <gtest/gtest.h>

#include "support/minisign_cli.h"
#include "support/temp_dir.h"

namespace lumirel {
namespace {

namespace fs = std::filesystem;
using testing_support::mode_of;
using testing_support::names_in;
using testing_support::read_file;
using testing_support::write_file;

std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

class StagedExecutableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    target_ = dir_.file("orvanta-lumirel");
    write_file(target_, "old build");
    fs::permissions(target_, fs::perms(0700));
  }
  testing_support::TempDir dir_;
  fs::path target_;
};

TEST_F(StagedExecutableTest, InstallPutsTheCheckedBytesInPlaceAsAnExecutable) {
  auto staged = StagedExecutable::create(target_);
  ASSERT_TRUE(staged.ok()) << staged.error();
  EXPECT_EQ(staged->path().parent_path(), dir_.path());
  EXPECT_EQ(mode_of(staged->path()), 0600u);  // nobody else may read or run it while it grows

  std::string content;
  for (int i = 0; i < 200000; ++i) content += static_cast<char>(i * 31);
  ASSERT_TRUE(staged->write(bytes_of(content.substr(0, 5))).ok());
  ASSERT_TRUE(staged->write(bytes_of(content.substr(5))).ok());
  std::string back;
  ASSERT_TRUE(staged->read_back([&](std::span<const std::uint8_t> p) { back.append(p.begin(), p.end()); }).ok());
  EXPECT_EQ(back, content);
  EXPECT_EQ(read_file(target_), "old build");  // nothing touched before install

  auto installed = staged->install();
  ASSERT_TRUE(installed.ok()) << installed.error();
  EXPECT_EQ(read_file(target_), content);
  EXPECT_EQ(mode_of(target_), 0755u);
  EXPECT_EQ(names_in(dir_.path()), std::vector<std::string>{"orvanta-lumirel"});
}

TEST_F(StagedExecutableTest, AStagedFileThatIsNotInstalledIsRemoved) {
  {
    auto first = StagedExecutable::create(target_);
    auto second = StagedExecutable::create(target_);  // names never clash
    ASSERT_TRUE(first.ok() && second.ok());
    EXPECT_NE(first->path(), second->path());
    ASSERT_TRUE(first->write(bytes_of("half a program")).ok());
    auto moved = std::move(*first);
    EXPECT_EQ(names_in(dir_.path()).size(), 3u);
  }
  EXPECT_EQ(names_in(dir_.path()), std::vector<std::string>{"orvanta-lumirel"});
  EXPECT_EQ(read_file(target_), "old build");
}

TEST_F(StagedExecutableTest, AMissingFolderFailsWithItsName) {
  auto staged = StagedExecutable::create(dir_.file("gone") / "orvanta-lumirel");
  ASSERT_FALSE(staged.ok());
  EXPECT_EQ(staged.error(), std::string(kFolderNotWritable) + dir_.file("gone").string() + ": No such file or directory");
}

}  // namespace
}  // namespace lumirel
