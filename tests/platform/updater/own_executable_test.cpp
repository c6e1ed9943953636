/*
 * Tests reading the running program's own path and restarting a program. The restart is tried in a
 * forked child, because on success it replaces that process. A shell script then writes its
 * argument count, its $0 and one environment variable to a report file that the parent reads back.
 */
#include "platform/updater/own_executable.h"

#include <errno.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/minisign_cli.h"
#include "support/temp_dir.h"

namespace lumirel {
namespace {

namespace fs = std::filesystem;

TEST(OwnExecutableTest, ReadsThePathOfTheRunningProgram) {
  auto path = read_own_executable_path();
  ASSERT_TRUE(path.ok()) << path.error();
  EXPECT_TRUE(path->is_absolute());
  // The file this test was started as (glibc keeps the name it was invoked by).
  EXPECT_EQ(*path, fs::canonical(program_invocation_name));
  EXPECT_TRUE(fs::is_regular_file(*path));
}

TEST(OwnExecutableTest, RestartRunsTheProgramWithNoArgumentsAndTheSameEnvironment) {
  testing_support::TempDir dir;
  const auto program = dir.file("orvanta-lumirel");
  const auto report = dir.file("report");
  testing_support::write_file(program, "#!/bin/sh\necho \"$# $0 $LUMIREL_RESTART_PROBE\" > \"$REPORT\"\n");
  fs::permissions(program, fs::perms(0755));

  // The child gets the environment that the restarted script must see.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::setenv("REPORT", report.c_str(), 1);
    ::setenv("LUMIREL_RESTART_PROBE", "kept", 1);
    (void)restart_executable(program);
    ::_exit(99);
  }
  int status = 0;
  // Status 0 comes from the script. The child's _exit(99) is reached only if restart_executable
  // returns.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // "0" means no arguments were passed, $0 is the program's path, and "kept" shows the environment
  // was passed on.
  EXPECT_EQ(testing_support::read_file(report), "0 " + program.string() + " kept\n");
}

TEST(OwnExecutableTest, RestartReportsAProgramThatCannotStart) {
  testing_support::TempDir dir;
  auto restarted = restart_executable(dir.file("missing"));
  ASSERT_FALSE(restarted.ok());
  // The system's message follows the path of the program that could not start.
  EXPECT_EQ(restarted.error(), "cannot start " + dir.file("missing").string() + ": No such file or directory");
}

}  // namespace
}  // namespace lumirel
